/*
 * Tests the job-file helpers. parse_job_file splits a file into trimmed lines, and
 * check_job_file_text streams a file to confirm it is UTF-8. clear_step_files removes "__qb_step"
 * entries from one folder. job_file_rule_failure applies a per-product rule to the parsed lines,
 * and job_file_fault vets a --job-file path before anything is done with it. Each test works in a
 * fresh mkdtemp folder that the fixture builds and tears down, and each failure surfaces either as
 * a FileError or as a message naming the path and the reason.
 */
#include "quillbarrow/cli/submit/job_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/job_folder.hpp"
#include "support/unprivileged.hpp"

namespace quillbarrow::cli {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class JobFileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in the buffer itself, so pattern then holds the created
  // folder's path; the ASSERT stops the test before folder_ is set if creation failed.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qb_job_file_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner permissions come back first because some tests leave folder_ read-only, and remove_all
    // would then fail to delete its entries; error codes are swallowed so teardown never throws.
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }

  // Creates or truncates folder_/name and writes the bytes in binary mode, so \r and non-UTF-8
  // bytes land unchanged; the stream is a temporary, closed and flushed before the path is
  // returned.
  fs::path write(const fs::path& name, const std::string& bytes) {
    fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path folder_;
};

TEST_F(JobFileTest, SplitsLinesAndStripsUnicodeSpace) {
  struct Case {
    const char* bytes;
    Lines lines;
  };
  // \n, \r\n and a lone \r each end a line, a final line end adds nothing, and inner blank lines
  // stay. For example "b\r\r\nc" reads \r as one end and \r\n as another, giving "b", "" and "c".
  // Spaces, tabs and the multi-byte space characters around text are trimmed, while other
  // multi-byte text is kept.
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\rtwo\r", {"one", "two"}},
      {"one\n\ntwo", {"one", "", "two"}},
      {"\n", {""}},
      {"a\r\n\r\nb\r\r\nc", {"a", "", "b", "", "c"}},
      {"  sander -O \t\nx\xc2\xa0\n\xe3\x80\x80y\xe2\x80\xa9", {"sander -O", "x", "y"}},
      {"\xc3\xa9t\xc3\xa9\n", {"\xc3\xa9t\xc3\xa9"}},
  };
  // Every case reuses job.txt; write truncates it, so no case sees the previous one's bytes.
  for (const Case& c : cases)
    EXPECT_EQ(parse_job_file(write("job.txt", c.bytes)), c.lines) << c.bytes;
}

TEST_F(JobFileTest, FinalLineEndAddsNoEntry) {
  EXPECT_EQ(parse_job_file(write("a.txt", "x\ny")), parse_job_file(write("b.txt", "x\ny\n")));
}

TEST_F(JobFileTest, UnreadableFilesNameTheFileAndReason) {
  fs::path missing = folder_ / "missing.txt";
  try {
    parse_job_file(missing);
    FAIL() << "no error";
  } catch (const FileError& error) {
    // The message joins the path with the system's text for the open failure.
    EXPECT_EQ(std::string(error.what()),
              "cannot open job file '" + missing.string() + "': No such file or directory");
  }
  // A folder is refused like a missing file, by both readers.
  EXPECT_THROW(parse_job_file(folder_), FileError);
  EXPECT_THROW(check_job_file_text(missing), FileError);

  // Offsets count from 0, so offset 3 is the byte right after the three ASCII bytes "caf".
  fs::path latin1 = write("latin1.txt", "caf\xe9 au lait\n");
  try {
    parse_job_file(latin1);
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "job file '" + latin1.string() + "' is not UTF-8 text (invalid byte at offset 3)");
  }
  EXPECT_THROW(check_job_file_text(latin1), FileError);
}

// The streaming check reads through a 64 KiB buffer: characters cut by the
// buffer's end are valid, and a bad byte is reported at its file offset.
TEST_F(JobFileTest, StreamingCheckAcrossBufferBoundaries) {
  // 1 << 16 is 65536, the buffer size the comment above names.
  const std::size_t chunk = 1 << 16;
  // Each shift moves where the 4-, 3- and 2-byte characters fall against the buffer end; with
  // shift 2 the text holds 65534 'a', so the first 4-byte character is split 2 and 2 across the
  // boundary.
  for (std::size_t shift = 0; shift < 4; ++shift) {
    std::string text(chunk - shift, 'a');
    for (int i = 0; i < 3; ++i) text += "\xf0\x9f\x98\x80\xe2\x82\xac\xc3\xa9";  // 4, 3, 2 bytes
    fs::path path = write("big.txt", text);
    EXPECT_NO_THROW(check_job_file_text(path)) << shift;
    EXPECT_NO_THROW(parse_job_file(path)) << shift;
  }
  // 65535 'a' then two bytes of a three-byte character: the file ends inside a character, and that
  // must be refused even though the cut also spans the buffer end.
  std::string cut(chunk - 1, 'a');
  cut += "\xe2\x82";  // a character that never ends
  EXPECT_THROW(check_job_file_text(write("cut.txt", cut)), FileError);

  // The bad byte sits at 2 * 65536 + 1 = 131073, in the third buffer; the message must give that
  // file offset, not its position 1 within the buffer.
  std::string bad(3 * chunk + 5, 'a');
  bad[2 * chunk + 1] = '\xff';
  try {
    check_job_file_text(write("bad.txt", bad));
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("offset " + std::to_string(2 * chunk + 1) + ")"),
              std::string::npos)
        << error.what();
  }
  // An empty file and a file of exactly one buffer are the edge cases of the read loop: no read at
  // all, and a last read that returns nothing.
  EXPECT_NO_THROW(check_job_file_text(write("empty.txt", "")));
  EXPECT_NO_THROW(check_job_file_text(write("exact.txt", std::string(chunk, 'b'))));
}

// Only names that begin exactly with "__qb_step" and are files or links go: "__qb_step1",
// "__qb_step12", "__qb_stepx" and both links. "__qb_ste", "_qb_step1" and "x__qb_step1" do not
// match, and the "__qb_step9" folder is kept.
TEST_F(JobFileTest, ClearStepFilesDeletesOnlyStepFilesAndLinks) {
  for (const char* name :
       {"__qb_step1", "__qb_step12", "__qb_stepx", "_qb_step1", "x__qb_step1", "__qb_ste"})
    write(name, "step\n");
  fs::create_directory(folder_ / "sub");
  write("sub/__qb_step1", "step\n");
  fs::create_directory(folder_ / "__qb_step9");
  write("__qb_step9/keep", "x");
  fs::create_symlink(folder_ / "sub", folder_ / "__qb_step_link");
  fs::create_symlink(folder_ / "nowhere", folder_ / "__qb_step_dangling");

  // A link is removed without touching its target, a dangling link is removed too, and "sub" is
  // not searched, so sub/__qb_step1 survives.
  clear_step_files(folder_);

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"__qb_ste", "__qb_step9", "_qb_step1", "sub",
                                            "x__qb_step1"}));
  EXPECT_TRUE(fs::exists(folder_ / "sub" / "__qb_step1"));
  EXPECT_TRUE(fs::exists(folder_ / "__qb_step9" / "keep"));
}

// The brackets, * and ? in the name are not a pattern: read as a glob, "scenes [v*?]" would match
// "scenes v", whose step file must survive.
TEST_F(JobFileTest, ClearStepFilesTakesTheFolderPathLiterally) {
  fs::path odd = folder_ / "scenes [v*?]";
  fs::create_directory(odd);
  fs::create_directory(folder_ / "scenes v");
  std::ofstream(odd / "__qb_step1") << "x";
  std::ofstream(folder_ / "scenes v" / "__qb_step1") << "x";
  clear_step_files(odd);
  EXPECT_FALSE(fs::exists(odd / "__qb_step1"));
  EXPECT_TRUE(fs::exists(folder_ / "scenes v" / "__qb_step1"));
  // A folder that does not exist holds nothing to delete and raises no error.
  EXPECT_NO_THROW(clear_step_files(folder_ / "no such folder"));
}

// The message for a step file that cannot be deleted, or "" when none came.
std::string clear_step_files_failure(const fs::path& folder) {
  try {
    clear_step_files(folder);
  } catch (const FileError& error) {
    return error.what();
  }
  return "";
}

// rfind(expected, 0) == 0 tests that the message starts with the expected prefix; the reason that
// follows comes from the system.
TEST_F(JobFileTest, ClearStepFilesReportsAStepFileItCannotDelete) {
  write("__qb_step1", "x");
  const std::string expected =
      "cannot delete step file '" + (folder_ / "__qb_step1").string() + "': ";
  // A non-root user cannot unlink inside a folder without write permission, so read plus exec
  // alone makes the delete fail.
  if (::geteuid() != 0) {
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(clear_step_files_failure(folder_).rfind(expected, 0), 0u);
    return;
  }
  // Root may delete anything: an unprivileged child meets a folder it may
  // read but not change.
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  // The folder stays owner-writable, but group and others may only list it, so the child with
  // dropped ids can read the step file's name but not delete it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ids are dropped group first, since setgid needs privileges that setuid gives up. Exit code 2
    // marks a failed drop, 1 a wrong message and 0 success. _exit ends the forked copy at once, so
    // it never goes on to run the rest of the suite or the fixture's TearDown.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(clear_step_files_failure(folder_).rfind(expected, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent checks that the file the child failed to delete is still there.
  EXPECT_TRUE(fs::exists(folder_ / "__qb_step1"));
}

// A failing rule returns RULE followed by the link constant of its product.
const std::string RULE = "Error: Please provide a valid job file as per the instructions - ";
const std::string AMBER_LINK =
    "https://support.quillbarrow.com/portal/en/kb/articles/submitting-amber-jobs";
const std::string GROMACS_LINK =
    "https://support.quillbarrow.com/portal/en/kb/articles/submitting-a-gromacs-job";
const std::string NAMD_LINK =
    "https://support.quillbarrow.com/portal/en/kb/articles/submitting-a-namd-job";

struct RuleCase {
  const char* product;
  Lines contents;
  bool passes;
};

// A passing case must give nullopt and a failing one exactly RULE + link; the first line, or
// "<empty>", labels each case.
void expect_rules(const std::vector<RuleCase>& cases, const fs::path& folder,
                  const std::string& link) {
  for (const RuleCase& c : cases) {
    std::optional<std::string> failure = job_file_rule_failure(c.product, c.contents, folder);
    std::string shown = c.contents.empty() ? "<empty>" : c.contents.front();
    if (c.passes)
      EXPECT_EQ(failure, std::nullopt) << shown;
    else
      EXPECT_EQ(failure, RULE + link) << shown;
  }
}

// Only the first line counts, and it must start with "pmemd.cuda" or "sander", case-sensitively:
// "pmemd -O", "Sander -O" and a blank first line fail. An empty line list passes.
TEST_F(JobFileTest, AmberFirstLineMustStartWithAKnownEngine) {
  expect_rules({{"amber", {"pmemd.cuda -O -i md.in"}, true},
                {"amber", {"pmemd.cuda.MPI -O"}, true},
                {"amber", {"sander.MPI -O"}, true},
                {"amber", {"sander"}, true},
                {"amber", {"sander -O", "anything"}, true},
                {"amber", {"pmemd -O"}, false},
                {"amber", {"Sander -O"}, false},
                {"amber", {"", "sander -O"}, false},
                {"amber", {"echo done", "pmemd.cuda -O"}, false},
                {"amber", {}, true}},
               folder_, AMBER_LINK);
  // Leading spaces go when the file is read.
  expect_rules({{"amber", parse_job_file(write("amber.txt", "   sander -O\necho done\n")), true}},
               folder_, AMBER_LINK);
}

// The first line needs a hyphen with something before it, directly followed by a letter. "mdrun -d
// -1" passes on its first hyphen, while "mdrun -1", "mdrun --deffnm" and "-deffnm md" fail. A
// Roman-numeral character or "_" after the hyphen is no letter. Only the first line is checked,
// and an empty list passes.
TEST_F(JobFileTest, GromacsLetterAfterTheFirstHyphen) {
  expect_rules({{"gromacs", {"mdrun -deffnm md"}, true},
                {"gromacs", {"md-run"}, true},
                {"gromacs", {"gmx mdrun -\xc3\xa9t\xc3\xa9"}, true},  // é
                {"gromacs", {"gmx -\xd0\xb4"}, true},                 // Cyrillic small de
                {"gromacs", {"gmx -\xe6\xbc\xa2"}, true},             // CJK ideograph (Lo)
                {"gromacs", {"gmx -\xca\xb0"}, true},                 // modifier letter (Lm)
                {"gromacs", {"gmx -\xc7\x85"}, true},                 // title case (Lt)
                {"gromacs", {"mdrun -d -1"}, true},
                {"gromacs", {"mdrun"}, false},
                {"gromacs", {"-deffnm md"}, false},
                {"gromacs", {"mdrun -1"}, false},
                {"gromacs", {"mdrun --deffnm md"}, false},
                {"gromacs", {"mdrun -"}, false},
                {"gromacs", {"mdrun - x"}, false},
                {"gromacs", {"mdrun -\xe2\x85\xa0"}, false},  // Roman numeral one (Nl)
                {"gromacs", {"mdrun -_x"}, false},
                {"gromacs", {"mdrun", "mdrun -deffnm md"}, false},
                {"gromacs", {}, true}},
               folder_, GROMACS_LINK);
}

// The file must hold exactly one line naming an existing path, relative to the folder or absolute;
// "" and "." name the folder itself and pass. Two lines fail even when both exist.
TEST_F(JobFileTest, NamdSingleLineNamingSomethingThatExists) {
  fs::path input = write("run.conf", "x");
  expect_rules({{"namd", {"run.conf"}, true},
                {"namd", {input.string()}, true},
                {"namd", {""}, true},
                {"namd", {"."}, true},
                {"namd", {"missing.conf"}, false},
                {"namd", {"run.conf", "run.conf"}, false},
                {"namd", {}, true}},
               folder_, NAMD_LINK);
}

// Product names match exactly: "AMBER" in capitals and "" fall outside every rule.
TEST_F(JobFileTest, OtherProductsHaveNoRule) {
  for (const char* product : {"vray", "unreal", "AMBER", ""})
    EXPECT_EQ(job_file_rule_failure(product, {"anything at all"}, folder_), std::nullopt)
        << product;
}

// What --job-file is checked for before anything is deleted or asked: the
// closing line and the line for standard error.
TEST_F(JobFileTest, JobFileFaultsNameThePathAndTheReason) {
  // The folder holds one valid file, names the tool reserves, a subfolder, a FIFO and a dangling
  // link, so each fault below has something to meet.
  write("shot.vrscene", "x");
  write("__qb_step2", "pmemd.cuda -O\npmemd.cuda -O");
  write("__qb_step", "x");
  write(".parsed-info", "x");
  write("_qb_step1", "x");
  fs::create_directory(folder_ / "folder");
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(folder_ / "gone", folder_ / "dangling");
  const std::string dir = folder_.string();
  const std::string not_a_file = "Error: job file should be a path to a file";
  const std::string name_taken_tail =
      "' is one the tool writes in the job folder (its step files and scene summary); rename "
      "the job file.";
  struct Case {
    std::string given;
    std::optional<JobFileFault> fault;
  };
  // A relative path gets a suggestion joined to the working folder and cleaned lexically:
  // "/home/u" with "../x/./a.vrscene" becomes "/home/x/a.vrscene". Reserved names, including bare
  // "__qb_step", come with an empty detail. A path through a regular file gives the system's "Not
  // a directory".
  const Case cases[] = {
      {"shot/shot.vrscene",
       JobFileFault{"Error: job file should be absolute path",
                    "shot/shot.vrscene is relative; did you mean /home/u/shot/shot.vrscene?"}},
      {"../x/./a.vrscene",
       JobFileFault{"Error: job file should be absolute path",
                    "../x/./a.vrscene is relative; did you mean /home/x/a.vrscene?"}},
      {dir + "/missing.vrscene", JobFileFault{not_a_file, dir + "/missing.vrscene does not exist"}},
      {dir + "/folder", JobFileFault{not_a_file, dir + "/folder is a folder"}},
      {dir + "/fifo", JobFileFault{not_a_file, dir + "/fifo is a FIFO"}},
      {dir + "/dangling",
       JobFileFault{not_a_file, dir + "/dangling is a link to something that does not exist"}},
      {dir + "/shot.vrscene/x",
       JobFileFault{not_a_file, dir + "/shot.vrscene/x cannot be looked at: Not a directory"}},
      {dir + "/__qb_step2", JobFileFault{"Error: the job file's name '__qb_step2" + name_taken_tail, ""}},
      {dir + "/__qb_step", JobFileFault{"Error: the job file's name '__qb_step" + name_taken_tail, ""}},
      {dir + "/.parsed-info",
       JobFileFault{"Error: the job file's name '.parsed-info" + name_taken_tail, ""}},
      {dir + "/_qb_step1", std::nullopt},
      {dir + "/shot.vrscene", std::nullopt},
  };
  for (const Case& c : cases) {
    // "/home/u" is the working folder each relative suggestion is built from.
    const std::optional<JobFileFault> fault = job_file_fault(c.given, "/home/u");
    ASSERT_EQ(fault.has_value(), c.fault.has_value()) << c.given;
    if (!fault) continue;
    EXPECT_EQ(fault->message, c.fault->message) << c.given;
    EXPECT_EQ(fault->detail, c.fault->detail) << c.given;
  }
  // The working folder unknown: no guess at the absolute path.
  EXPECT_EQ(job_file_fault("a.vrscene", {})->detail, "a.vrscene is relative");
}

TEST_F(JobFileTest, AJobFileThatCannotBeReadIsRefusedWithTheReason) {
  const fs::path job = write("shot.vrscene", "x");
  // The lambda must return true. chmod 0200 leaves the owner write permission only, so opening the
  // job file for reading fails with "Permission denied".
  EXPECT_TRUE(test::run_unprivileged(folder_, [&] {
    ::chmod(job.c_str(), 0200);
    const std::optional<JobFileFault> fault = job_file_fault(job.string(), "/");
    return fault &&
           fault->message == "Error: cannot read job file '" + job.string() +
                                 "': Permission denied" &&
           fault->detail.empty();
  }));
}

}  // namespace
}  // namespace quillbarrow::cli
