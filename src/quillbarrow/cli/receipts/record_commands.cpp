#include "quillbarrow/cli/receipts/record_commands.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/receipts/submission_record.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/text/json_text.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

// One receipt as history shows it.
struct HistoryEntry {
  std::string submitted_at;
  std::string project_name;
  std::string submission_name;
  Json jobs;
  fs::path receipt;
};

// The receipt files of `folder`: its regular files whose names end in
// ".json" and do not begin with "." (a write in progress).
std::vector<fs::path> receipt_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_error;
    if (name.starts_with('.') || !name.ends_with(".json") || !it->is_regular_file(kind_error))
      continue;
    files.push_back(it->path());
  }
  return files;
}

HistoryEntry history_entry(const fs::path& file) {
  SubmissionRecord record = load_submission_record(file);
  if (record.kind != SubmissionRecord::Kind::RECEIPT) throw RecordError("it is no receipt");
  const Json& project = record.request["project_request"];
  const auto submission = project.find("submission_name");
  Json jobs = Json::array();
  for (const Json& job : project["jobs"])
    jobs.push_back(Json::object({{"name", job["name"]}, {"id", job["id"]}}));
  return {record.document["submitted_at"].get<std::string>(),
          record.document["project_name"].get<std::string>(),
          submission != project.end() && submission->is_string() ? submission->get<std::string>()
                                                                 : std::string(),
          std::move(jobs), file};
}

// "PATH: reason" for a file that failed to load.
std::string load_failure(const fs::path& file, const std::exception& error) {
  if (dynamic_cast<const RecordError*>(&error))
    return concat({escape_control(file.string()), ": ", error.what()});
  return escape_control(error.what());
}

}  // namespace

int run_history(const HistoryArgs& args, RecordsEnvironment& environment) {
  std::vector<HistoryEntry> entries;
  for (const fs::path& file : receipt_files(environment.receipts_folder)) {
    try {
      HistoryEntry entry = history_entry(file);
      if (!args.project_name || entry.project_name == *args.project_name)
        entries.push_back(std::move(entry));
    } catch (const FileError& error) {
      environment.err << messages::receipt_skipped(load_failure(file, error)) << '\n';
    } catch (const RecordError& error) {
      environment.err << messages::receipt_skipped(load_failure(file, error)) << '\n';
    }
  }
  environment.err << std::flush;
  // Newest first; receipts of one millisecond by name, as they were made.
  std::sort(entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    if (a.submitted_at != b.submitted_at) return a.submitted_at > b.submitted_at;
    return a.receipt > b.receipt;
  });
  if (args.json) {
    Json list = Json::array();
    for (HistoryEntry& entry : entries) {
      Json item = Json::object();
      item["submitted_at"] = entry.submitted_at;
      item["project_name"] = entry.project_name;
      item["submission_name"] = entry.submission_name;
      item["jobs"] = std::move(entry.jobs);
      item["receipt"] = entry.receipt.string();
      list.push_back(std::move(item));
    }
    environment.out << to_json_text(list) << std::endl;
    return 0;
  }
  for (const HistoryEntry& entry : entries)
    environment.out << messages::history_line(
                           escape_control(entry.submitted_at), escape_control(entry.project_name),
                           escape_control(entry.submission_name), entry.jobs.size(),
                           escape_control(entry.receipt.string()))
                    << '\n';
  environment.out << std::flush;
  return 0;
}

int run_diff(const DiffArgs& args, RecordsEnvironment& environment) {
  SubmissionRecord record;
  try {
    record = load_submission_record(args.file);
  } catch (const FileError& error) {
    environment.err << messages::error(load_failure(args.file, error)) << std::endl;
    return 2;
  } catch (const RecordError& error) {
    environment.err << messages::error(load_failure(args.file, error)) << std::endl;
    return 2;
  }
  if (!record.files) {
    environment.err << messages::nothing_recorded(escape_control(args.file)) << std::endl;
    return 2;
  }
  const std::vector<FileChange> changes = changed_files(*record.files, args.verify);
  for (const FileChange& change : changes) environment.out << change_line(change) << '\n';
  environment.out << std::flush;
  return changes.empty() ? 0 : 1;
}

}  // namespace quillbarrow::cli
