/*
 * Unit tests for Project cover how the constructor derives the local root, name, remote root,
 * submission name and output folders from a folder, Options and a timestamp. They also cover
 * project_name_fault, adding jobs, collecting file sets with add_files over a real folder tree,
 * and building requests with serialize, serialize_text and upload_serialize. A fixed timestamp
 * keeps the generated names predictable. Each file test builds a fresh tree in SetUp and removes
 * it in TearDown. Permission cases run inside test::run_unprivileged and restore the permissions
 * they changed.
 */
#include "quillbarrow/model/project.hpp"

#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbarrow {
namespace {
namespace fs = std::filesystem;

// Builds a std::tm with the struct's offsets applied: the year is counted from 1900 and the month
// from 0, so (2021, 3, 7) gives tm_year 121, tm_mon 2, tm_mday 7. Every other field stays zero.
std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

// Every make_project call passes this timestamp, which makes the default submission name
// "2021-Mar-07 09_05_30".
const std::tm MARCH_7_2021 = local_time(2021, 3, 7, 9, 5, 30);

// The constructor's third argument is the timestamp the submission name is made from.
Project make_project(const fs::path& folder, Project::Options options = Project::Options{}) {
  return Project(folder, std::move(options), MARCH_7_2021);
}

// Only the name varies; the app, version, operation, path, instance count 2 and machine type "m1"
// reappear in the job JSON that the full-request test expects.
std::unique_ptr<Job> make_job(std::string name) {
  return std::make_unique<Job>(std::move(name), "vray", "6.1", "render", "/P/scene.vrscene", 2,
                               "m1");
}

// ---------------------------------------------------------------------------
// Names, roots and output folders

struct RootCase {
  const char* folder;
  const char* local_root;
  const char* name;
  const char* remote_root;
};

TEST(ProjectNames, LocalRootNameAndRemoteRootFromTheFolder) {
  // The folder is normalized: trailing and doubled separators are dropped, and "." and ".." steps
  // are resolved, so "/data/shots/./ep0/../ep1//" gives "/data/shots/ep1". The root folder gives
  // an empty name and a remote root of "/", which is "/" followed by the name.
  const RootCase cases[] = {
      {"/data/shots/ep1/", "/data/shots/ep1", "ep1", "/ep1"},
      {"/data/shots/ep1", "/data/shots/ep1", "ep1", "/ep1"},
      {"/data/shots/./ep0/../ep1//", "/data/shots/ep1", "ep1", "/ep1"},
      {"/", "/", "", "/"},
      {"/data/..", "/", "", "/"},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.folder);
    const Project project = make_project(c.folder);
    EXPECT_EQ(project.local_root(), c.local_root);
    // Both the snake_case and the CamelCase accessors are expected to return the same text.
    EXPECT_EQ(project.LocalRoot(), c.local_root);
    EXPECT_EQ(project.name(), c.name);
    EXPECT_EQ(project.remote_root(), c.remote_root);
    EXPECT_EQ(project.RemoteRoot(), c.remote_root);
  }
}

TEST(ProjectNames, RelativeFolderIsMadeAbsoluteAgainstTheWorkingFolder) {
  // A relative folder is resolved against the working folder, and an empty folder gives the
  // working folder itself.
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(make_project("shots/../ep1/").local_root(), (cwd / "ep1").string());
  EXPECT_EQ(make_project("").local_root(), cwd.string());
  // "." resolves to the working folder, so the name is that folder's last component.
  EXPECT_EQ(make_project(".").name(), cwd.filename().string());
}

TEST(ProjectNames, ExplicitNamesAndDescriptionAreKept) {
  const Project project = make_project(
      "/data/shots/ep1", {.name = "P", .submission_name = "S", .description = "first take"});
  EXPECT_EQ(project.name(), "P");
  // The remote root follows the explicit name, not the folder's last component.
  EXPECT_EQ(project.remote_root(), "/P");
  EXPECT_EQ(project.submission_name(), "S");
  EXPECT_EQ(project.description(), "first take");
  // Without params the project holds an empty JSON object, and a project built with explicit names
  // passes validate.
  EXPECT_EQ(project.params(), Json::object());
  EXPECT_TRUE(project.validate());
}

struct TimestampCase {
  std::tm time;
  const char* name;
};

TEST(ProjectNames, SubmissionNameFromTheTimestampWithCMonthNames) {
  // The date part is written as year-month-day with English month abbreviations, and the time
  // parts are joined with underscores, for example 23:59:59 becomes "23_59_59".
  const TimestampCase cases[] = {
      {MARCH_7_2021, "2021-Mar-07 09_05_30"},
      {local_time(1999, 12, 31, 23, 59, 59), "1999-Dec-31 23_59_59"},
      {local_time(2024, 1, 1, 0, 0, 0), "2024-Jan-01 00_00_00"},
      {local_time(2030, 9, 15, 12, 30, 5), "2030-Sep-15 12_30_05"},
  };
  for (const TimestampCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Project project("/data/p", {}, c.time);
    EXPECT_EQ(project.submission_name(), c.name);
    EXPECT_EQ(project.remote_output_folder_name(), c.name);
  }
}

TEST(ProjectNames, CurrentTimeStampHasTheTimestampShape) {
  // The two-argument constructor uses the current time, so only the shape of the name can be
  // checked.
  const Project project("/data/p");
  EXPECT_TRUE(std::regex_match(
      project.submission_name(),
      std::regex(R"(\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d\d \d\d_\d\d_\d\d)")))
      << project.submission_name();
}

TEST(ProjectNames, SubmissionNameWithColonAndNoOutputFolder) {
  // The ":" is kept in the submission name and in the download folder but becomes "_" in the
  // output folder name. Without an explicit output folder name, the remote output folder is just
  // the remote root "/ep1".
  const Project project = make_project("/data/shots/ep1/", {.submission_name = "take:2"});
  EXPECT_EQ(project.submission_name(), "take:2");
  EXPECT_EQ(project.remote_output_folder_name(), "take_2");
  EXPECT_EQ(project.remote_output_folder(), "/ep1");
  // The output pattern is the remote output folder followed by "/.+", so it matches anything below
  // that folder.
  EXPECT_EQ(project.watch_files_default().output_pattern(), "/ep1/.+");
  // The download path is the local root, then "qb_results", then the submission name.
  EXPECT_EQ(project.watch_files_default().download_path(), "/data/shots/ep1/qb_results/take:2");
}

TEST(ProjectNames, ExplicitOutputFolder) {
  const Project project =
      make_project("/data/shots/ep1", {.name = "P", .output_folder_name = "scene"});
  EXPECT_EQ(project.remote_output_folder_name(), "scene");
  // An explicit output folder name is appended below the remote root, giving "/P/scene", while the
  // download folder keeps the timestamp name.
  EXPECT_EQ(project.remote_output_folder(), "/P/scene");
  EXPECT_EQ(project.watch_files_default().output_pattern(), "/P/scene/.+");
  EXPECT_EQ(project.watch_files_default().download_path(),
            "/data/shots/ep1/qb_results/2021-Mar-07 09_05_30");
}

TEST(ProjectNames, SubmissionNameThatLooksAbsoluteStaysBelowQbResults) {
  // The leading "/" becomes "_", so the download folder stays directly below qb_results instead of
  // pointing at "/etc".
  const Project project = make_project("/data/p", {.submission_name = "/etc"});
  EXPECT_EQ(project.watch_files_default().download_path(), "/data/p/qb_results/_etc");
}

// Separators and dot names are made harmless in both folder names; the
// request's submission name stays as given.
TEST(ProjectNames, SubmissionNameIsOneFolderBelowQbResultsAndInTheOutputFolderName) {
  // Both "/" and "\" become "_". A name made only of dots and spaces has every character replaced,
  // so ". ." gives "___", while "...x" contains another character and is kept. Only the output
  // folder name also replaces ":".
  const struct {
    const char* submission_name;
    const char* download_folder;  // below qb_results
    const char* output_folder_name;
  } cases[] = {
      {"take 1", "take 1", "take 1"},
      {"../../etc", ".._.._etc", ".._.._etc"},
      {"a/b\\c", "a_b_c", "a_b_c"},
      {"\\\\server", "__server", "__server"},
      {"..", "__", "__"},
      {".", "_", "_"},
      {". .", "___", "___"},
      {"...x", "...x", "...x"},
      {"take:2", "take:2", "take_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.submission_name);
    const Project project = make_project("/data/p", {.submission_name = c.submission_name});
    EXPECT_EQ(project.submission_name(), c.submission_name);
    EXPECT_EQ(project.watch_files_default().download_path(),
              std::string("/data/p/qb_results/") + c.download_folder);
    EXPECT_EQ(project.remote_output_folder_name(), c.output_folder_name);
  }
}

TEST(ProjectNames, NamesThatCannotRootTheRemotePaths) {
  // A nullopt result means the name is accepted. Leading dots and surrounding spaces are allowed,
  // and "/" is allowed, but no "/"-separated component may be "." or "..". Blank includes
  // whitespace such as U+3000, and control characters include DEL and U+0085.
  const struct {
    std::string name;
    std::optional<ProjectNameFault> fault;
  } cases[] = {
      {"P", std::nullopt},
      {"team/shot 12", std::nullopt},
      {"..P", std::nullopt},
      {" P ", std::nullopt},
      {"", ProjectNameFault::BLANK},
      {" \t\u3000", ProjectNameFault::BLANK},
      {"P\xff", ProjectNameFault::NOT_UTF8},
      {"P\nQ", ProjectNameFault::CONTROL_CHARACTER},
      {"P\x7f", ProjectNameFault::CONTROL_CHARACTER},
      {"P\u0085", ProjectNameFault::CONTROL_CHARACTER},
      {"a\\b", ProjectNameFault::BACKSLASH},
      {".", ProjectNameFault::DOT_COMPONENT},
      {"..", ProjectNameFault::DOT_COMPONENT},
      {"a/../b", ProjectNameFault::DOT_COMPONENT},
      {"a/.", ProjectNameFault::DOT_COMPONENT},
      {"../a", ProjectNameFault::DOT_COMPONENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(project_name_fault(c.name), c.fault);
  }
}

TEST(ProjectConstruction, RefusesNonObjectParams) {
  // params must be a JSON object; an array is refused with std::invalid_argument.
  EXPECT_THROW(make_project("/data/p", {.params = Json::array()}), std::invalid_argument);
  const Project project =
      make_project("/data/p", {.params = Json{{"sys_info", Json{{"os", "Linux"}}}}});
  // to_json_text puts a space after each ":" and each ",", which the expected strings throughout
  // rely on.
  EXPECT_EQ(to_json_text(project.params()), R"({"sys_info": {"os": "Linux"}})");
}

// ---------------------------------------------------------------------------
// Jobs

TEST(ProjectJobs, AddJobsSetsTheProjectAndKeepsOrder) {
  Project project = make_project("/data/p", {.name = "P"});
  // The single-job overload returns a reference to the stored job, which is checked as the first
  // entry.
  Job& first = project.add_jobs(make_job("a"));
  std::vector<std::unique_ptr<Job>> more;
  more.push_back(make_job("b"));
  more.push_back(make_job("c"));
  project.add_jobs(std::move(more));

  ASSERT_EQ(project.jobs().size(), 3U);
  EXPECT_EQ(project.jobs()[0].get(), &first);
  std::vector<std::string> names;
  for (const auto& job : project.jobs()) {
    EXPECT_EQ(job->project(), &project);
    names.push_back(job->name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));

  std::vector<std::unique_ptr<Job>> with_null;
  with_null.push_back(make_job("d"));
  with_null.push_back(nullptr);
  // A null anywhere in a batch throws. The size still being 3 afterwards shows that job "d", which
  // comes before the null, was not added either.
  EXPECT_THROW(project.add_jobs(std::move(with_null)), std::invalid_argument);
  EXPECT_THROW(project.add_jobs(std::unique_ptr<Job>()), std::invalid_argument);
  EXPECT_EQ(project.jobs().size(), 3U);
}

// ---------------------------------------------------------------------------
// Files

// A fresh folder under the temporary folder, removed afterwards, holding:
//   proj/scene.vrscene, proj/tex/wood.png, proj/.hidden, proj/link.png -> tex/wood.png
//   proj2/x.png, x.png, other/
class ProjectFilesTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed and then
  // read back. The ASSERT stops setup if no folder could be made.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qb-project-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    proj_ = base_ / "proj";
    write(proj_ / "scene.vrscene");
    write(proj_ / "tex" / "wood.png");
    write(proj_ / ".hidden");
    // The link's target is relative to the link's own folder, so proj/link.png resolves to
    // proj/tex/wood.png.
    fs::create_symlink("tex/wood.png", proj_ / "link.png");
    write(base_ / "proj2" / "x.png");
    write(base_ / "x.png");
    fs::create_directories(base_ / "other");
  }

  void TearDown() override {
    std::error_code ignored;
    // Owner permissions are added back to the base folder before removal so that the tree can
    // still be removed; errors from either step are ignored.
    fs::permissions(base_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(base_, ignored);
  }

  static void write(const fs::path& file) {
    fs::create_directories(file.parent_path());
    // The temporary stream writes "data" and closes at the end of the statement.
    std::ofstream(file) << "data";
  }

  Project project() { return make_project(proj_, {.name = "P"}); }

  fs::path base_;
  fs::path proj_;
};

struct ListedFileCase {
  std::string label;
  std::string path;
  std::vector<std::string> expected;
};

TEST_F(ProjectFilesTest, ListedPathsAreTakenByTheTextTestAndMadeRelative) {
  const std::string proj = proj_.string();
  const std::string base = base_.string();
  // A path is kept only if it names an existing regular file, a link to a file included, and it is
  // stored relative to the folder. An absolute path must start with the folder's text as written.
  // That is why "/./" after the folder passes, while a doubled separator, a dot step, a detour or
  // a different letter case inside the folder part is dropped. "proj2/x.png" passes because
  // "proj2" starts with "proj".
  const std::vector<ListedFileCase> cases = {
      {"relative file", "tex/wood.png", {"tex/wood.png"}},
      {"absolute file", proj + "/tex/wood.png", {"tex/wood.png"}},
      {"absolute file with a dot step", proj + "/./tex/wood.png", {"tex/wood.png"}},
      {"link to a file", "link.png", {"link.png"}},
      {"hidden file", ".hidden", {".hidden"}},
      {"relative folder", "tex", {}},
      {"missing file", "missing.png", {}},
      {"sibling folder passing the text test", base + "/proj2/x.png", {"../proj2/x.png"}},
      {"parent step joined to the folder", "../x.png", {"../x.png"}},
      {"parent step to a missing file", "../nothing.png", {}},
      {"outside the folder", base + "/x.png", {}},
      {"repeated separator", base + "//proj/tex/wood.png", {}},
      {"dot step in the folder", base + "/./proj/tex/wood.png", {}},
      {"detour through another folder", base + "/other/../proj/tex/wood.png", {}},
      {"other letter case", base + "/PROJ/tex/wood.png", {}},
  };
  for (const ListedFileCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new project for each case keeps exactly one file set to inspect.
    Project p = project();
    p.add_files(proj_, "/P", {c.path});
    ASSERT_EQ(p.file_sets().size(), 1U);
    EXPECT_EQ(p.file_sets()[0].local_root, proj);
    EXPECT_EQ(p.file_sets()[0].files, c.expected);
  }
}

// Many paths in one folder: the answers must not change once the folder is
// asked about often enough to be listed rather than tested path by path.
TEST_F(ProjectFilesTest, LongListingsOfOneFolderGiveTheSameAnswers) {
  // Three rounds repeat every accepted path, and the duplicates are expected in the result. The
  // skipped entries include "", ".", "..", a folder, a missing file and a file written with a
  // trailing "/".
  std::vector<std::string> paths;
  std::vector<std::string> expected;
  for (int round = 0; round < 3; ++round) {
    for (const std::string name : {"scene.vrscene", "link.png", ".hidden"}) {
      paths.push_back(name);
      expected.push_back(name);
    }
    paths.push_back(proj_.string() + "/scene.vrscene");
    expected.push_back("scene.vrscene");
    for (const std::string skipped : {"tex", "missing.png", ".", "..", "scene.vrscene/", ""}) {
      paths.push_back(skipped);
    }
    paths.push_back("tex/wood.png");
    expected.push_back("tex/wood.png");
    paths.push_back("../proj2/x.png");
    expected.push_back("../proj2/x.png");
  }
  Project p = project();
  p.add_files(proj_, "/P", paths);
  EXPECT_EQ(p.file_sets()[0].files, expected);
}

TEST_F(ProjectFilesTest, SameFolderPairExtendsOneFileSetAnotherRemoteFolderMakesASecond) {
  Project p = project();
  p.add_files(proj_, "/P", {"scene.vrscene", "tex/wood.png"});
  // "proj/./" with the same remote root counts as the same folder pair, so it extends the first
  // set. "missing" is dropped, and the repeated "scene.vrscene" is kept.
  p.add_files(proj_.string() + "/./", "/P", {"scene.vrscene", "missing"});
  ASSERT_EQ(p.file_sets().size(), 1U);
  EXPECT_EQ(p.file_sets()[0].files,
            (std::vector<std::string>{"scene.vrscene", "tex/wood.png", "scene.vrscene"}));
  // With one file set, "project_files" is a single object rather than an array.
  const Json single = p.serialize()["project_files"];
  EXPECT_EQ(to_json_text(single), R"({"localRoot": ")" + proj_.string() +
                                      R"(", "remoteRoot": "/P", "files": ["scene.vrscene", )"
                                      R"("tex/wood.png", "scene.vrscene"]})");

  p.add_files(proj_, "/P/extra", {"tex/wood.png"});
  const Json both = p.serialize()["project_files"];
  ASSERT_TRUE(both.is_array());
  ASSERT_EQ(both.size(), 2U);
  EXPECT_EQ(both[0], single);
  EXPECT_EQ(to_json_text(both[1]),
            R"({"localRoot": ")" + proj_.string() +
                R"(", "remoteRoot": "/P/extra", "files": ["tex/wood.png"]})");
  // upload_serialize wraps the same array of file sets under "upload".
  EXPECT_EQ(p.upload_serialize(), (Json{{"upload", both}}));
}

TEST_F(ProjectFilesTest, MissingFolderStillMakesAnEmptyFileSet) {
  Project p = project();
  // A missing folder still makes a file set, which keeps the folder as given and has no files. A
  // regular file passed as the folder also yields an empty set.
  p.add_files(base_ / "absent", "/P");
  p.add_files(proj_ / "scene.vrscene", "/P/file");
  ASSERT_EQ(p.file_sets().size(), 2U);
  EXPECT_EQ(p.file_sets()[0].local_root, (base_ / "absent").string());
  EXPECT_TRUE(p.file_sets()[0].files.empty());
  EXPECT_TRUE(p.file_sets()[1].files.empty());
}

TEST_F(ProjectFilesTest, WalkListsEveryFileHiddenOnesIncludedRelativeToTheLocalRoot) {
  // The directory link is not followed: nothing under folder-link appears, while hidden files and
  // links to files are listed.
  fs::create_directory_symlink(base_ / "proj2", proj_ / "folder-link");
  Project p = project();
  p.add_files(proj_, "/P");
  std::vector<std::string> files = p.file_sets()[0].files;
  std::ranges::sort(files);
  EXPECT_EQ(files, (std::vector<std::string>{".hidden", "link.png", "scene.vrscene",
                                             "tex/wood.png"}));

  p.add_files(proj_ / "tex", "/P/tex");
  p.add_files(base_ / "proj2", "/P/two");
  // The files are relative to the project's folder proj, not to the folder passed in, so proj2's
  // file shows as "../proj2/x.png".
  EXPECT_EQ(p.file_sets()[1].files, std::vector<std::string>{"tex/wood.png"});
  EXPECT_EQ(p.file_sets()[2].files, std::vector<std::string>{"../proj2/x.png"});
}

// The listing order of a folder is not fixed, so the order is checked by its
// shape: the root's own files first, then each subfolder's whole subtree in
// one piece, a folder's files before its subfolders'.
TEST_F(ProjectFilesTest, WalkIsTopDownWithEachSubtreeInOnePiece) {
  const fs::path root = base_ / "walk";
  write(root / "r1");
  write(root / "r2");
  write(root / "x" / "x1");
  write(root / "x" / "xx" / "x2");
  write(root / "x" / "xx" / "xxx" / "x3");
  write(root / "y" / "y1");
  write(root / "y" / "yy" / "y2");
  Project p = make_project(root);
  p.add_files(root, "/walk");
  const std::vector<std::string>& files = p.file_sets()[0].files;
  ASSERT_EQ(files.size(), 7U);

  // The first two entries are the root's own files, which may come in either order.
  std::vector<std::string> root_files(files.begin(), files.begin() + 2);
  std::ranges::sort(root_files);
  EXPECT_EQ(root_files, (std::vector<std::string>{"r1", "r2"}));
  const std::vector<std::string> x_tree = {"x/x1", "x/xx/x2", "x/xx/xxx/x3"};
  const std::vector<std::string> y_tree = {"y/y1", "y/yy/y2"};
  std::vector<std::string> x_first = x_tree;
  x_first.insert(x_first.end(), y_tree.begin(), y_tree.end());
  std::vector<std::string> y_first = y_tree;
  y_first.insert(y_first.end(), x_tree.begin(), x_tree.end());
  const std::vector<std::string> rest(files.begin() + 2, files.end());
  // The remaining five entries must be one whole subtree followed by the other, each in top-down
  // order.
  EXPECT_TRUE(rest == x_first || rest == y_first) << ::testing::PrintToString(files);
}

TEST_F(ProjectFilesTest, WalkSkipsNamesThatAreNotUtf8) {
  // The name contains the byte 0xff, which is not valid UTF-8.
  write(proj_ / "bad\xff.png");
  Project p = project();
  p.add_files(proj_, "/P");
  // Four files remain, because the bad name is skipped, so serializing meets only valid UTF-8 text
  // and does not throw.
  EXPECT_EQ(p.file_sets()[0].files.size(), 4U);
  EXPECT_NO_THROW(to_json_text(p.serialize()));
}

TEST_F(ProjectFilesTest, WalkSkipsFoldersThatCannotBeRead) {
  write(proj_ / "locked" / "secret.png");
  // The folder is given no permissions, so the walk inside run_unprivileged is expected to skip it
  // and list only the same four files as before.
  fs::permissions(proj_ / "locked", fs::perms::none);
  EXPECT_TRUE(test::run_unprivileged(base_, [&] {
    Project p = project();
    p.add_files(proj_, "/P");
    std::vector<std::string> files = p.file_sets()[0].files;
    std::ranges::sort(files);
    return files == std::vector<std::string>{".hidden", "link.png", "scene.vrscene",
                                             "tex/wood.png"};
  }));
  // Permissions are restored so that TearDown can remove the locked folder.
  fs::permissions(proj_ / "locked", fs::perms::owner_all);
}

TEST_F(ProjectFilesTest, ListedFilesInAFolderThatCannotBeListedAreStillFound) {
  const fs::path sealed = proj_ / "sealed";
  std::vector<std::string> paths;
  // Twelve paths in one folder make the folder be asked about repeatedly. With only execute
  // permission the folder cannot be listed, but its files can still be reached by name, and each
  // is expected to be found in order.
  for (int i = 0; i < 12; ++i) {
    write(sealed / std::string("f").append(std::to_string(i)));
    paths.push_back(std::string("sealed/f").append(std::to_string(i)));
  }
  fs::permissions(sealed, fs::perms::owner_exec);
  EXPECT_TRUE(test::run_unprivileged(base_, [&] {
    Project p = project();
    p.add_files(proj_, "/P", paths);
    return p.file_sets()[0].files == paths;
  }));
  fs::permissions(sealed, fs::perms::owner_all);
}

// ---------------------------------------------------------------------------
// Requests

TEST(ProjectSerialize, FullSubmitRequestInOrder) {
  // The full request for one job with an explicit name, output folder name and params.
  Project project = make_project(
      "/data/shots/ep1",
      {.name = "P", .output_folder_name = "scene", .params = Json{{"sys_info", "Linux"}}});
  Job& job = project.add_jobs(make_job("scene"));
  // The watch map takes the output pattern to the download path.
  const std::string watch = R"({"/P/scene/.+": "/data/shots/ep1/qb_results/2021-Mar-07 09_05_30"})";
  // The expected text fixes the key order of the request, the job and the top-level keys. It also
  // fixes the job params that are added: output_dir_name, output_upload with the pattern plus a
  // backslash form of it, and billing_meta holding the app. With no file set, "project_files" is
  // an empty object.
  const std::string expected_start =
      R"({"project_request": {"name": "P", "submission_name": "2021-Mar-07 09_05_30", )"
      R"("description": "", "params": {"sys_info": "Linux"}, "jobs": [{"id": ")" +
      job.id() +
      R"(", "name": "scene", "app": "vray", "app_version": "6.1", "operation": "render", )"
      R"("path": "/P/scene.vrscene", "plugins": {}, "instances": 2, "machine_type": "m1", )"
      R"("params": {"output_dir_name": "scene", "output_upload": ["/P/scene/.+", )"
      R"("\\\\P\\\\scene\\\\.+"], "billing_meta": ["vray"]}, "dependencies": []}], )"
      R"("watch_files": )" +
      watch + R"(}, "watch_files": )" + watch + R"(, "project_files": {})";
  EXPECT_EQ(to_json_text(project.serialize()), expected_start + "}");
  EXPECT_EQ(to_json_text(project.upload_serialize()), R"({"upload": []})");

  // "skip_upload" is appended at the end only once it has been set to true.
  project.set_skip_upload(true);
  EXPECT_TRUE(project.skip_upload());
  EXPECT_EQ(to_json_text(project.serialize()), expected_start + R"(, "skip_upload": true})");
}

// The streamed submit text against the text of the whole request's value.
TEST(ProjectSerialize, TextWrittenJobByJobIsTheWholeRequestsText) {
  struct TextCase {
    const char* label;
    int jobs;
    bool two_file_sets;
    bool skip_upload;
  };
  const TextCase cases[] = {
      {"no job", 0, false, false},
      {"one job, one file set", 1, false, false},
      {"many steps, two file sets, skip upload", 40, true, true},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.label);
    Project project = make_project(
        "/data/p", {.name = "P\u00e9", .description = "tab\t \"q\"",
                    .params = Json{{"ratio", 0.1}, {"big", 1e16}, {"n", 3}, {"on", true}}});
    const Job* previous = nullptr;
    for (int step = 0; step < c.jobs; ++step) {
      auto job = std::make_unique<Job>("step" + std::to_string(step), "amber", "24", "render",
                                       "/P/run.sh", step % 3, std::nullopt,
                                       std::vector<std::string>{"cuda:12", "mpi"},
                                       Json{{"cmd", "pmemd -i md" + std::to_string(step)}});
      // Each job depends on the one before it, forming a chain of up to 40 steps.
      if (previous != nullptr) job->add_dependencies({previous});
      previous = &project.add_jobs(std::move(job));
    }
    project.add_files("/data/p", "/P");
    // A second file set switches "project_files" from a single object to an array.
    if (c.two_file_sets) project.add_files("/data/q", "/Q");
    project.add_watch_files({WatchFile("/P/\u00fc/.+", "/l/a")});
    project.set_skip_upload(c.skip_upload);
    // The streamed text must equal the text of the whole request value byte for byte.
    EXPECT_EQ(project.serialize_text(), to_json_text(project.serialize()));
  }
}

struct WatchCase {
  const char* label;
  std::vector<WatchFile> added;
  bool skip_auto_download;
  Json expected;
};

TEST(ProjectSerialize, WatchFileObject) {
  // The default watch file is used only when none has been added. A repeated pattern keeps its
  // first position but takes the later value. Skipping auto download leaves the object empty in
  // both places.
  const WatchCase cases[] = {
      {"default watch file",
       {},
       false,
       Json{{"/P/.+", "/data/p/qb_results/S"}}},
      {"added watch files replace the default",
       {WatchFile("/P/a/.+", "/l/a"), WatchFile("/P/b/.+", "/l/b")},
       false,
       Json{{"/P/a/.+", "/l/a"}, {"/P/b/.+", "/l/b"}}},
      {"same pattern keeps the first place and the later value",
       {WatchFile("/P/a/.+", "/l/1"), WatchFile("/P/b/.+", "/l/b"), WatchFile("/P/a/.+", "/l/2")},
       false,
       Json{{"/P/a/.+", "/l/2"}, {"/P/b/.+", "/l/b"}}},
      {"skip auto download with watch files", {WatchFile("/P/a/.+", "/l/a")}, true, Json::object()},
      {"skip auto download without watch files", {}, true, Json::object()},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.label);
    Project project = make_project("/data/p", {.name = "P", .submission_name = "S"});
    project.add_watch_files(c.added);
    project.set_skip_auto_download(c.skip_auto_download);
    EXPECT_EQ(project.skip_auto_download(), c.skip_auto_download);
    // watch_files() holds only the added entries; the default never appears in it.
    EXPECT_EQ(project.watch_files().size(), c.added.size());
    const Json request = project.serialize();
    EXPECT_EQ(to_json_text(request["watch_files"]), to_json_text(c.expected));
    EXPECT_EQ(to_json_text(request["project_request"]["watch_files"]), to_json_text(c.expected));
    // "skip_upload" is absent unless it has been set.
    EXPECT_FALSE(request.contains("skip_upload"));
  }
}

}  // namespace
}  // namespace quillbarrow
