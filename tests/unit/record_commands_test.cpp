// `history` and `diff` over receipts written in a temp folder.

#include "quillbarrow/cli/receipts/record_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quillbarrow/cli/receipts/receipt.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::cli {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct CommandRun {
  int status;
  std::string out;
  std::string err;
};

// A receipt of project `name` with `jobs` jobs, submitted `millis` after the
// epoch, recording `files`.
Receipt receipt_of(const std::string& name, long long millis, int jobs,
                   std::vector<FileRecord> files = {}) {
  Receipt receipt;
  receipt.submitted_at = std::chrono::system_clock::time_point(std::chrono::milliseconds(millis));
  receipt.project_name = name;
  receipt.job_file = "/job";
  receipt.request = Json::parse(R"({"project_request": {"name": ")" + name +
                                R"(", "submission_name": "take \u001b", "jobs": []}})");
  for (int i = 0; i < jobs; ++i)
    receipt.request["project_request"]["jobs"].push_back(
        Json::object({{"id", name + "-" + std::to_string(i)}, {"name", "Step"}}));
  receipt.files = std::move(files);
  return receipt;
}

CommandRun history(const fs::path& folder, HistoryArgs args) {
  std::ostringstream out, err;
  RecordsEnvironment environment{out, err, folder};
  const int status = run_history(args, environment);
  return {status, out.str(), err.str()};
}

CommandRun diff(const fs::path& file) {
  std::ostringstream out, err;
  RecordsEnvironment environment{out, err, {}};
  const int status = run_diff({file.string(), false}, environment);
  return {status, out.str(), err.str()};
}

TEST(History, ListsReceiptsNewestFirstAndPassesOverBrokenOnes) {
  TempDir dir;
  const fs::path folder = dir / "receipts";
  EXPECT_EQ(history(folder, {}).out, "");  // no folder yet: nothing
  const fs::path older = write_receipt(folder, receipt_of("ep1", 1000, 1));
  const fs::path newer = write_receipt(folder, receipt_of("ep2", 2000, 3));
  const fs::path other = write_receipt(folder, receipt_of("ep1", 3000, 2));
  std::ofstream(folder / "broken.json") << "{";
  std::ofstream(folder / "notes.txt") << "not a receipt";

  const CommandRun lines = history(folder, {});
  EXPECT_EQ(lines.status, 0);
  EXPECT_EQ(lines.out, "1970-01-01T00:00:03.000Z  ep1  take \\x1b  2 jobs  " + other.string() +
                           "\n1970-01-01T00:00:02.000Z  ep2  take \\x1b  3 jobs  " +
                           newer.string() + "\n1970-01-01T00:00:01.000Z  ep1  take \\x1b  1 job  " +
                           older.string() + "\n");
  EXPECT_EQ(lines.err, "warning: skipping a receipt: " + (folder / "broken.json").string() +
                           ": it is not JSON text: [json.exception.parse_error.101] parse error at "
                           "line 1, column 2: syntax error while parsing object key - unexpected "
                           "end of input; expected string literal\n");

  const CommandRun json = history(folder, {"ep1", true});
  EXPECT_EQ(json.status, 0);
  const Json list = Json::parse(json.out);
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);  // one line
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["receipt"], other.string());
  EXPECT_EQ(list[0]["project_name"], "ep1");
  EXPECT_EQ(list[0]["submitted_at"], "1970-01-01T00:00:03.000Z");
  EXPECT_EQ(list[0]["jobs"], Json::parse(R"([{"name": "Step", "id": "ep1-0"},
                                              {"name": "Step", "id": "ep1-1"}])"));
  EXPECT_EQ(list[1]["receipt"], older.string());
}

TEST(Diff, ExitsZeroThenOneAfterAChangeThenTwoOnAMalformedFile) {
  TempDir dir;
  std::ofstream(dir / "input.txt") << "0123456789";
  const fs::path receipt =
      write_receipt(dir / "receipts", receipt_of("ep1", 1, 1, record_files({dir / "input.txt"}, false)));

  CommandRun run = diff(receipt);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");

  std::ofstream(dir / "input.txt") << "0123456789ab";
  run = diff(receipt);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "changed: " + (dir / "input.txt").string() + " (size 10 \xe2\x86\x92 12)\n");
  fs::remove(dir / "input.txt");
  EXPECT_EQ(diff(receipt).out, "missing: " + (dir / "input.txt").string() + "\n");

  std::ofstream(dir / "malformed.json") << R"({"tool_version": "0.37.0"})";
  run = diff(dir / "malformed.json");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: " + (dir / "malformed.json").string() +
                         ": the receipt has no \"submitted_at\" and \"project_name\" texts\n");
  run = diff(dir / "absent.json");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "Error: cannot open file '" + (dir / "absent.json").string() +
                         "': No such file or directory\n");
  std::ofstream(dir / "request.json") << R"({"project_request": {"name": "p", "jobs": []}})";
  run = diff(dir / "request.json");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "Error: " + (dir / "request.json").string() +
                         " holds a bare request without a list of files: there is nothing to "
                         "compare.\n");
}

}  // namespace
}  // namespace quillbarrow::cli
