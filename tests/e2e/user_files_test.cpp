// The tool writes into the user's job folder, so it must leave everything
// there alone but its own files: step files "__qb_step*", the scene summary
// ".parsed-info" and the remap file. Each case builds a job folder holding
// files it must not touch (plain files, a read-only file, a folder named like
// a step file, links to a file outside, a subfolder), snapshots it and the
// outside folder, runs the tool to one of its ends and compares.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "quillbarrow/text/json_text.hpp"
#include "support/agent_sim.hpp"
#include "support/cli_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace quillbarrow {
namespace {

namespace fs = std::filesystem;

using test::AgentSim;
using test::TempDir;

const char* const AMBER_JOB =
    "pmemd.cuda -O -i min.in -o min.out\n"
    "pmemd.cuda -O -i heat.in -o heat.out\n"
    "sander -O -i prod.in -o prod.out\n";

using test::read_file;
using test::write_file;

// Every entry below `root` (links not followed), and `root` itself as ".",
// by path relative to `root`: its type, mode bits, and for a file its size,
// modification time and content, for a link its target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  const auto describe = [](const fs::path& path, bool is_root) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::string("unreadable");
    std::ostringstream text;
    text << "mode " << std::oct << (info.st_mode & 07777) << std::dec;
    if (S_ISLNK(info.st_mode)) {
      text << " link to " << fs::read_symlink(path).string();
    } else if (S_ISDIR(info.st_mode)) {
      text << " folder";
      // A folder's time changes with its entries; only the root's entries
      // may change.
      if (!is_root) text << " mtime " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec;
    } else {
      text << " file of " << info.st_size << " bytes, mtime " << info.st_mtim.tv_sec << "."
           << info.st_mtim.tv_nsec << ", content " << read_file(path);
    }
    return text.str();
  };
  entries["."] = describe(root, true);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries[entry.path().lexically_relative(root).string()] = describe(entry.path(), false);
  }
  return entries;
}

// True for the names the tool may create, change or remove: files (or links)
// directly in the job folder named "__qb_step*", ".parsed-info" and the
// scene's remap file.
bool tool_may_touch(const std::string& name, const std::string& before, const std::string& after) {
  if (name.find('/') != std::string::npos) return false;
  static const std::regex REMAP_FILE(R"(shot-\d+-\d+\.xml)");
  if (name == ".parsed-info" || std::regex_match(name, REMAP_FILE)) return true;
  const auto not_folder = [](const std::string& state) {
    return state.find(" folder") == std::string::npos;
  };
  return name.starts_with("__qb_step") && not_folder(before) && not_folder(after);
}

// Fails for every difference between two snapshots of a job folder that the
// tool may not make; with `outside`, for every difference at all.
void expect_only_tool_files_changed(const std::map<std::string, std::string>& before,
                                    const std::map<std::string, std::string>& after,
                                    bool outside = false) {
  std::map<std::string, std::string> names;
  for (const auto& [name, state] : before) names[name];
  for (const auto& [name, state] : after) names[name];
  for (const auto& [name, unused] : names) {
    const auto was = before.find(name);
    const auto is = after.find(name);
    const std::string was_state = was == before.end() ? "absent" : was->second;
    const std::string is_state = is == after.end() ? "absent" : is->second;
    if (was_state == is_state) continue;
    if (!outside && tool_may_touch(name, was_state, is_state)) continue;
    ADD_FAILURE() << name << " changed\n  before: " << was_state << "\n  after:  " << is_state;
  }
}

// A job folder with a V-Ray scene, a three-line Amber job and the files the
// tool must not touch, next to a folder outside it that two links point into.
class JobFolder {
 public:
  JobFolder() {
    fs::create_directory(folder);
    fs::copy_file(fs::path(QB_EXAMPLES_DIR) / "vray" / "shot.vrscene", folder / "shot.vrscene");
    write_file(folder / "amber.job", AMBER_JOB);
    write_file(folder / "notes.txt", "keep me\n");
    write_file(folder / ".hidden", "hidden\n");
    write_file(folder / "locked.dat", "read-only\n");
    fs::permissions(folder / "locked.dat", fs::perms::owner_read | fs::perms::group_read);
    fs::create_directory(folder / "__qb_step9");
    write_file(folder / "__qb_step9" / "inside.txt", "a folder named like a step file\n");
    fs::create_directories(folder / "textures" / "deep");
    write_file(folder / "textures" / "wood.png", "not really a picture");
    write_file(folder / "textures" / "deep" / "bark.png", "nor this");

    fs::create_directory(outside);
    write_file(outside / "asset.txt", "outside the job folder\n");
    write_file(outside / "victim.txt", "must never be written through a link\n");
    fs::create_symlink(outside / "asset.txt", folder / "asset_link.txt");
    // A link with a step file's name: the tool may remove the link, but
    // must never write a step through it.
    fs::create_symlink(outside / "victim.txt", folder / "__qb_step2");
  }

  TempDir root;
  const fs::path folder = root / "job";
  const fs::path outside = root / "outside";
};

struct StopCase {
  std::string label;
  std::vector<std::string> options;
  Json scenario;           // null: the built-in one
  std::string stdin_text;  // plain-mode answers
  bool agent_down = false;
  std::string first_line;  // how the message after the progress lines starts
  int exit_status = 1;
};

const std::vector<std::string> VRAY_OPTIONS = {
    "--product", "vray",       "--product-version",       "6.0",       "--machine-type",
    "cpu-16",    "--machines", "1",                       "--confirm", "--submission-name",
    "s",         "--skip-credits-budget"};

const std::vector<std::string> AMBER_OPTIONS = {
    "--product", "amber",      "--product-version",       "24",        "--machine-type",
    "cpu-16",    "--machines", "1",                       "--confirm", "--submission-name",
    "s",         "--skip-credits-budget"};

std::vector<std::string> with(std::vector<std::string> options, std::vector<std::string> more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// The options without `name` and, unless it is a flag, the value after it.
std::vector<std::string> without(std::vector<std::string> options, const std::string& name,
                                 bool flag = false) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == name) {
      options.erase(options.begin() + static_cast<std::ptrdiff_t>(i),
                    options.begin() + static_cast<std::ptrdiff_t>(i + (flag ? 1 : 2)));
      break;
    }
  }
  return options;
}

// The first line of the output that is neither the banner, a progress line,
// nor a question of plain mode.
std::string closing_line(const std::string& out) {
  for (const std::string& line : test::lines_after_banner(out)) {
    if (line.starts_with("Fetching ") || line.starts_with("Parsing scene file") ||
        line.starts_with("Sending project") || line.starts_with("? ") ||
        line.starts_with("Default: ")) {
      continue;
    }
    return line;
  }
  return {};
}

std::vector<StopCase> cases(const fs::path& folder) {
  const std::string scene = (folder / "shot.vrscene").string();
  const std::string amber = (folder / "amber.job").string();
  const Json unauthorised = Json::parse(R"({"overrides": {"GET /auth": {"status": 401}}})");
  const Json refusal = Json::parse(
      R"({"overrides": {"POST /project-submit": {"status": 400,
          "body": {"errors": [{"message": "no"}]}}}})");
  return {
      {"V-Ray submission", with({"--project-name", "p", "--job-file", scene}, VRAY_OPTIONS),
       nullptr, "", false, "Project submission accepted.", 0},
      {"Amber submission, all files",
       with({"--project-name", "p", "--job-file", amber, "--upload-all-files"}, AMBER_OPTIONS),
       nullptr, "", false, "Project submission accepted.", 0},
      {"no project name", with({"--job-file", scene}, VRAY_OPTIONS), nullptr, "", false,
       "Error: '--project-name' argument not passed."},
      {"agent down", with({"--project-name", "p", "--job-file", amber}, AMBER_OPTIONS), nullptr,
       "", true, "Communication error with Tavrin service"},
      {"401", with({"--project-name", "p", "--job-file", scene}, VRAY_OPTIONS), unauthorised, "",
       false, "Authentication error: "},
      {"declined confirmation",
       without(with({"--project-name", "p", "--job-file", amber}, AMBER_OPTIONS), "--confirm",
               true),
       nullptr, "n\n", false, "Stopping submission."},
      {"V-Ray refused", with({"--project-name", "p", "--job-file", scene}, VRAY_OPTIONS), refusal,
       "", false, "Submission Failed."},
      {"Amber refused", with({"--project-name", "p", "--job-file", amber}, AMBER_OPTIONS), refusal,
       "", false, "Submission Failed."},
      {"invalid machine type",
       with(without(with({"--project-name", "p", "--job-file", scene}, VRAY_OPTIONS),
                    "--machine-type"),
            {"--machine-type", "nope"}),
       nullptr, "", false, "Error: machine type 'nope' is not a valid machine id."},
  };
}

TEST(UserFilesTest, EveryEndLeavesTheUsersFilesAlone) {
  for (std::size_t index = 0;; ++index) {
    JobFolder job;
    const std::vector<StopCase> all = cases(job.folder);
    if (index == all.size()) break;
    const StopCase& stop = all[index];
    SCOPED_TRACE(stop.label);

    const auto folder_before = snapshot(job.folder);
    const auto outside_before = snapshot(job.outside);
    AgentSim sim(stop.scenario);
    TempDir home;
    const std::string url =
        stop.agent_down ? "http://127.0.0.1:" + std::to_string(test::closed_port()) : sim.url;
    const auto run = test::run_submit_command(stop.options, url, home.path(), stop.stdin_text);

    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(test::without_submission_notes(run.err), "");
    EXPECT_EQ(run.exit_status, stop.exit_status) << run.out;
    EXPECT_TRUE(closing_line(run.out).starts_with(stop.first_line)) << run.out;
    expect_only_tool_files_changed(folder_before, snapshot(job.folder));
    expect_only_tool_files_changed(outside_before, snapshot(job.outside), true);
  }
}

TEST(UserFilesTest, StepFilesReplaceALinkWithoutWritingThroughIt) {
  JobFolder job;
  AgentSim sim;
  TempDir home;
  const auto run = test::run_submit_command(
      with({"--project-name", "p", "--job-file", (job.folder / "amber.job").string()},
           AMBER_OPTIONS),
      sim.url, home.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_FALSE(fs::is_symlink(job.folder / "__qb_step2"));
  EXPECT_EQ(read_file(job.folder / "__qb_step2"), "pmemd.cuda -O -i heat.in -o heat.out");
  EXPECT_EQ(read_file(job.outside / "victim.txt"), "must never be written through a link\n");
}

// The step files written so far, by name.
std::vector<std::string> step_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("__qb_step") && !entry.is_directory()) names.push_back(name);
  }
  return names;
}

// A step file that cannot be written stops the command with one "Error: "
// line, sends nothing and leaves no step file behind, so a later run cannot
// upload a stale, partial set.
// `reason` ends the line, after the step file's name.
// `stop` is how the last line begins, `reason` how it ends.
void expect_step_failure_leaves_nothing(const fs::path& folder, const std::string& agent_url,
                                        const AgentSim& sim, const fs::path& home,
                                        const std::vector<std::string>& prefix,
                                        const std::string& stop, const std::string& reason) {
  const auto before = snapshot(folder);
  const auto run = test::run_submit_command(
      with({"--project-name", "p", "--job-file", (folder / "amber.job").string()},
           AMBER_OPTIONS),
      agent_url, home, "", prefix);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(test::without_submission_notes(run.err), "");
  EXPECT_EQ(run.exit_status, 1) << run.out;
  const std::vector<std::string> lines = test::lines_after_banner(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with(stop)) << run.out;
  EXPECT_TRUE(lines.back().ends_with(reason)) << run.out;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("Fetching ")) << run.out;
  }
  EXPECT_EQ(step_files(folder), std::vector<std::string>{});
  expect_only_tool_files_changed(before, snapshot(folder));
  for (const Json& line : sim.log_lines()) EXPECT_NE(line["path"], "/project-submit");
  EXPECT_TRUE(sim.submissions().empty());
}

TEST(UserFilesTest, ReadOnlyJobFolderStopsWithOneErrorAndNoStepFiles) {
  TempDir root;
  const fs::path folder = root / "job";
  fs::create_directory(folder);
  write_file(folder / "amber.job", AMBER_JOB);
  write_file(folder / "notes.txt", "keep me\n");
  TempDir home;
  // Root writes into any folder, so when the tests run as root the tool
  // runs as the unprivileged uid and gid 65534 (through setpriv), for whom
  // the folder is read-only; the temp folders around it must let that user
  // through.
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::permissions(home.path(), fs::perms::all);
  }
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  AgentSim sim;
  // Found before the questions, by the probe of the folder.
  expect_step_failure_leaves_nothing(
      folder, sim.url, sim, home.path(), prefix,
      "Error: the job folder '" + folder.string() + "' cannot take the step files",
      "this submission writes: Permission denied");
  fs::permissions(folder, fs::perms::owner_all);
}

TEST(UserFilesTest, AStepFileThatCannotBeWrittenTakesTheEarlierOnesAway) {
  // A folder where the second step file would go: the first step file is
  // written, the second fails, and the first must not stay behind.
  JobFolder job;
  fs::remove(job.folder / "__qb_step2");
  fs::create_directory(job.folder / "__qb_step2");
  AgentSim sim;
  TempDir home;
  expect_step_failure_leaves_nothing(
      job.folder, sim.url, sim, home.path(), {},
      "Error: cannot write the step file '" + (job.folder / "__qb_step").string(),
      "__qb_step2': Is a directory");
  EXPECT_TRUE(fs::is_directory(job.folder / "__qb_step2"));
}

}  // namespace
}  // namespace quillbarrow
