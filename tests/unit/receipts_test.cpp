// Receipts: the file hash, the file records and their check against the
// disk, the receipt's name, folder and document, and the loader of
// receipts, plans and requests.

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillbarrow/cli/receipts/file_record.hpp"
#include "quillbarrow/cli/receipts/receipt.hpp"
#include "quillbarrow/cli/receipts/replay_request.hpp"
#include "quillbarrow/cli/receipts/submission_record.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/file_hash.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::cli {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Sets the file's modification time back to `mtime_ns`.
void set_mtime(const fs::path& file, std::int64_t mtime_ns) {
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(mtime_ns / 1'000'000'000),
                                     static_cast<long>(mtime_ns % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The values xxhsum -H2 prints for the same content.
TEST(FileHasher, HashesAsTheReferenceToolDoes) {
  TempDir dir;
  std::string pattern;
  // Over several blocks, the last one short.
  static_assert((3 << 20) % FileHasher::BLOCK_SIZE == 0 && FileHasher::BLOCK_SIZE < (3 << 20));
  for (std::size_t i = 0; i < (3 << 20) + 7; ++i)
    pattern += static_cast<char>(i % 251);
  struct Case {
    std::string content;
    std::string hash;
  };
  const Case cases[] = {
      {"", "99aa06d3014798d86001c324468d497f"},
      {"hello\n", "6bba86c7e069f56d5a10b435f1c8e49c"},
      {pattern, "6fca2ec0e3e5f43862cb94c36b8a258f"},
  };
  FileHasher hasher;  // one hasher for every file: its buffer and state are reused
  for (const Case& c : cases) {
    write_text(dir / "file", c.content);
    EXPECT_EQ(hasher.hash(dir / "file"), c.hash) << c.content.size() << " bytes";
  }
  EXPECT_THROW(hasher.hash(dir / "absent"), FileError);
  EXPECT_THROW(hasher.hash(dir.path()), FileError);
}

TEST(FileRecords, RecordRegularFilesOnceAndHashThoseUpTo64MiB) {
  TempDir dir;
  write_text(dir / "a.txt", "hello\n");
  {
    // A sparse file just over the limit: hashed only when every file is.
    std::ofstream big(dir / "big.bin", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(HASHED_SIZE_LIMIT));
    big.put('\0');
  }
  fs::create_directory(dir / "folder");
  const std::vector<std::string> paths = {dir / "a.txt", dir / "absent", dir / "folder",
                                          dir / "big.bin", dir / "a.txt"};

  const std::vector<FileRecord> records = record_files(paths, false);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, (dir / "a.txt").string());
  EXPECT_EQ(records[0].size, 6u);
  EXPECT_EQ(records[0].xxh3_128, "6bba86c7e069f56d5a10b435f1c8e49c");
  struct stat status{};
  ASSERT_EQ(::stat((dir / "a.txt").c_str(), &status), 0);
  EXPECT_EQ(records[0].mtime_ns,
            std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec);
  EXPECT_EQ(records[1].size, HASHED_SIZE_LIMIT + 1);
  EXPECT_EQ(records[1].xxh3_128, std::nullopt);

  EXPECT_TRUE(record_files(paths, true)[1].xxh3_128.has_value());
  // The JSON form reads back as the same records.
  EXPECT_EQ(file_records_from_json(file_records_json(records), "files"), records);
}

TEST(FileRecords, ChangesAreFoundBySizeTimeAndContent) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(const fs::path&, const FileRecord&)> change;
    bool hashed;
    bool verify;
    std::optional<std::string> line;  // none: unchanged
  };
  const Case cases[] = {
      {"untouched", [](auto&, auto&) {}, true, true, std::nullopt},
      {"grown", [](auto& f, auto&) { write_text(f, "0123456789ab"); }, true, false,
       "changed: PATH (size 10 \xe2\x86\x92 12)"},
      {"rewritten alike", [](auto& f, auto&) { write_text(f, "0123456789"); }, true, false,
       std::nullopt},
      {"rewritten unlike", [](auto& f, auto&) { write_text(f, "9876543210"); }, true, false,
       "changed: PATH (content)"},
      {"rewritten, no hash", [](auto& f, auto&) { write_text(f, "0123456789"); }, false, false,
       "changed: PATH (modified)"},
      {"same size and time",
       [](auto& f, auto& r) {
         write_text(f, "9876543210");
         set_mtime(f, r.mtime_ns);
       },
       true, false, std::nullopt},
      {"same size and time, verified",
       [](auto& f, auto& r) {
         write_text(f, "9876543210");
         set_mtime(f, r.mtime_ns);
       },
       true, true, "changed: PATH (content)"},
      {"removed", [](auto& f, auto&) { fs::remove(f); }, true, false, "missing: PATH"},
      {"a folder now",
       [](auto& f, auto&) {
         fs::remove(f);
         fs::create_directory(f);
       },
       true, false, "missing: PATH"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const fs::path file = dir / ("file" + std::to_string(index++));
    write_text(file, "0123456789");
    FileRecord record = record_files({file}, false).at(0);
    // Written again below within the same clock tick it would keep its time.
    record.mtime_ns -= 1'000'000'000;
    set_mtime(file, record.mtime_ns);
    if (!c.hashed) record.xxh3_128.reset();
    c.change(file, record);
    const std::vector<FileRecord> records = {record};
    const std::vector<FileChange> changes = changed_files(records, c.verify);
    if (!c.line) {
      EXPECT_TRUE(changes.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(changes.size(), 1u) << c.what;
    std::string expected = *c.line;
    expected.replace(expected.find("PATH"), 4, file.string());
    EXPECT_EQ(change_line(changes[0]), expected) << c.what;
  }
}

TEST(Receipt, NameTimeAndAgentAddressAreWrittenSafely) {
  Receipt receipt;
  receipt.submitted_at = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(1'714'564'862'345));  // 2024-05-01T12:01:02.345Z
  receipt.project_name = "ep 1/shots: ü";
  receipt.request = Json::parse(
      R"({"project_request": {"name": "x", "jobs": [{"id": "0b6c-1", "name": "Step 1"}]}})");
  EXPECT_EQ(rfc3339_utc(receipt.submitted_at), "2024-05-01T12:01:02.345Z");
  EXPECT_EQ(receipt_file_name(receipt), "20240501T120102.345Z_ep_1_shots_____0b6c-1.json");

  const std::pair<const char*, const char*> urls[] = {
      {"http://127.0.0.1:8090", "http://127.0.0.1:8090"},
      {"http://user:secret@127.0.0.1:8090/base", "http://user@127.0.0.1:8090/base"},
      {"http://user@host", "http://user@host"},
      {"http://host/a@b:c", "http://host/a@b:c"},
      {"http://u:p:q@host", "http://u@host"},
  };
  for (const auto& [url, shown] : urls) EXPECT_EQ(url_without_password(url), shown) << url;
}

TEST(Receipt, IsWrittenOnceWithItsMembersInOrder) {
  TempDir dir;
  Receipt receipt;
  receipt.submitted_at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1));
  receipt.agent_url = "http://me:pw@127.0.0.1:1";
  receipt.project_name = "ep1";
  receipt.job_file = "/data/job.txt";
  receipt.request = Json::parse(
      R"({"project_request": {"name": "ep1", "jobs": [{"id": "i1", "name": "j", "app": "amber"}]}})");
  receipt.files = {{"/data/job.txt", 3, 7, std::nullopt}};

  const fs::path folder = dir / "state" / "receipts";
  const fs::path path = write_receipt(folder, receipt);
  EXPECT_EQ(path, folder / receipt_file_name(receipt));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "{\"tool_version\": \"0.37.0\", \"submitted_at\": \"1970-01-01T00:00:00.001Z\", "
            "\"agent_url\": \"http://me@127.0.0.1:1\", \"project_name\": \"ep1\", "
            "\"job_file\": \"/data/job.txt\", \"request\": {\"project_request\": {\"name\": "
            "\"ep1\", \"jobs\": [{\"id\": \"i1\", \"name\": \"j\", \"app\": \"amber\"}]}}, "
            "\"jobs\": [{\"name\": \"j\", \"id\": \"i1\"}], \"files\": [{\"path\": "
            "\"/data/job.txt\", \"size\": 3, \"mtime_ns\": 7, \"xxh3_128\": null}]}\n");
  // A second receipt of that name is refused, the first one kept.
  receipt.agent_url = "other";
  EXPECT_THROW(write_receipt(folder, receipt), FileError);
  EXPECT_EQ(load_submission_record(path).document["agent_url"], "http://me@127.0.0.1:1");
}

// Restores one environment variable when it goes away.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  ~SavedVariable() {
    if (value_) {
      ::setenv(name_, value_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST(Receipt, FolderFollowsXdgStateHomeThenHomeThenThePasswordDatabase) {
  SavedVariable state("XDG_STATE_HOME");
  SavedVariable home("HOME");
  ::setenv("XDG_STATE_HOME", "/xdg/state", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(receipts_folder(), fs::path("/xdg/state/quillbarrow-cli/receipts"));
  ::setenv("XDG_STATE_HOME", "relative/state", 1);
  EXPECT_EQ(receipts_folder(), fs::path("/home/u/.local/state/quillbarrow-cli/receipts"));
  ::unsetenv("XDG_STATE_HOME");
  ::unsetenv("HOME");
  const struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(receipts_folder(),
            fs::path(entry->pw_dir) / ".local/state/quillbarrow-cli/receipts");
}

TEST(SubmissionRecordLoader, TellsReceiptsPlansAndRequestsApart) {
  const std::string request =
      R"({"project_request": {"name": "ep1", "jobs": [{"id": "a", "name": "Step 1"}]}})";
  const std::string files = R"([{"path": "/f", "size": 1, "mtime_ns": 2, "xxh3_128": null}])";
  using Kind = SubmissionRecord::Kind;
  struct Case {
    std::string text;
    std::optional<Kind> kind;  // none: refused
  };
  const Case cases[] = {
      {R"({"tool_version": "1", "submitted_at": "t", "project_name": "ep1", "job_file": "/f",)"
       R"( "request": )" +
           request + R"(, "files": )" + files + "}",
       Kind::RECEIPT},
      {R"({"status": "dry-run", "exit_status": 0, "request": )" + request +
           R"(, "inputs": )" + files + "}",
       Kind::DRY_RUN_PLAN},
      {request, Kind::BARE_REQUEST},
      // Refused:
      {"not json", std::nullopt},
      {"[]", std::nullopt},
      {R"({"status": "failed", "request": null, "inputs": []})", std::nullopt},
      {R"({"status": "dry-run", "request": )" + request + "}", std::nullopt},
      {R"({"tool_version": "1", "submitted_at": "t", "project_name": "p", "request": )" +
           request + R"(, "files": [{"path": "relative", "size": 1, "mtime_ns": 2,)"
                     R"( "xxh3_128": null}]})",
       std::nullopt},
      {R"({"tool_version": "1", "submitted_at": "t", "project_name": "p", "request": )" +
           request + R"(, "files": [{"path": "/f", "size": -1, "mtime_ns": 2,)"
                     R"( "xxh3_128": null}]})",
       std::nullopt},
      {R"({"project_request": {"name": "ep1", "jobs": [{"name": "no id"}]}})", std::nullopt},
      {R"({"project_request": {"jobs": []}})", std::nullopt},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_text(dir / "record.json", c.text);
    if (!c.kind) {
      EXPECT_THROW(load_submission_record(dir / "record.json"), RecordError) << c.text;
      continue;
    }
    const SubmissionRecord record = load_submission_record(dir / "record.json");
    EXPECT_EQ(record.kind, *c.kind) << c.text;
    EXPECT_EQ(record.request, Json::parse(request)) << c.text;
    EXPECT_EQ(record.files.has_value(), *c.kind != Kind::BARE_REQUEST) << c.text;
    // The job file: the receipt's, or the plan's first input.
    EXPECT_EQ(record.job_file.has_value(), *c.kind != Kind::BARE_REQUEST) << c.text;
    EXPECT_EQ(record.job_file.value_or("/f"), "/f");
  }
  EXPECT_THROW(load_submission_record(dir / "absent.json"), FileError);
}

// A request of two steps as the submit command builds it for project "ep/1".
const char* const STEP_REQUEST = R"({"project_request": {"name": "ep/1", "submission_name": "s",
  "jobs": [
    {"id": "id-1", "name": "Step 1", "path": "/ep/1/__qb_step1",
     "params": {"output_upload": ["/ep/1/job/.+", "\\\\ep\\\\1\\\\job\\\\.+"]}, "dependencies": []},
    {"id": "id-2", "name": "Step 2", "path": "/ep/1/__qb_step2",
     "params": {"output_upload": ["/ep/10/.+", "/elsewhere/ep/1/.+"]}, "dependencies": ["id-1"]}],
  "watch_files": {"ep/1/.+": "/data/ep/1"}},
  "watch_files": {"ep/1/.+": "/data/ep/1"},
  "project_files": {"localRoot": "/ep/1/local", "remoteRoot": "/ep/1", "files": ["/ep/1/x"]}})";

TEST(ReplayRequest, NewJobIdsKeepTheChainOfDependencies) {
  const Json request = Json::parse(STEP_REQUEST);
  const Json replayed = with_new_job_ids(request);
  const Json& jobs = replayed["project_request"]["jobs"];
  const std::string first = jobs[0]["id"], second = jobs[1]["id"];
  EXPECT_NE(first, "id-1");
  EXPECT_NE(second, "id-2");
  EXPECT_NE(first, second);
  EXPECT_EQ(jobs[1]["dependencies"], Json::array({first}));
  // Nothing else changed.
  Json back = replayed;
  back["project_request"]["jobs"][0]["id"] = "id-1";
  back["project_request"]["jobs"][1]["id"] = "id-2";
  back["project_request"]["jobs"][1]["dependencies"] = Json::array({"id-1"});
  EXPECT_EQ(back, request);
}

TEST(ReplayRequest, AnotherProjectNameReachesEveryTextBuiltFromIt) {
  const Json renamed = with_project_name(Json::parse(STEP_REQUEST), "take2");
  const Json expected = Json::parse(R"({"project_request": {"name": "take2", "submission_name": "s",
  "jobs": [
    {"id": "id-1", "name": "Step 1", "path": "/take2/__qb_step1",
     "params": {"output_upload": ["/take2/job/.+", "\\\\take2\\\\job\\\\.+"]}, "dependencies": []},
    {"id": "id-2", "name": "Step 2", "path": "/take2/__qb_step2",
     "params": {"output_upload": ["/ep/10/.+", "/elsewhere/ep/1/.+"]}, "dependencies": ["id-1"]}],
  "watch_files": {"take2/.+": "/data/ep/1"}},
  "watch_files": {"take2/.+": "/data/ep/1"},
  "project_files": {"localRoot": "/ep/1/local", "remoteRoot": "/take2", "files": ["/ep/1/x"]}})");
  EXPECT_EQ(renamed, expected);
}

}  // namespace
}  // namespace quillbarrow::cli
