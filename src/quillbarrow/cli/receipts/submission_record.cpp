/*
 * Turns a JSON document into a SubmissionRecord, telling a receipt, a dry-run plan and a bare
 * request apart by which members the document has. load_submission_record reads the file in blocks
 * under a size bound, parses it and hands it to submission_record_from. That function checks each
 * kind's own members, then checks the request's shape with check_request for all three kinds.
 */
#include "quillbarrow/cli/receipts/submission_record.hpp"


#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/files.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

// Each block read is 1 MiB. The limit is checked block by block rather than per byte.
constexpr std::size_t RECORD_READ_BLOCK = std::size_t{1} << 20;

bool has_text(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string();
}

// Throws RecordError unless `request` has the shape replay relies on.
void check_request(const Json& request) {
  if (!request.is_object()) throw RecordError("its request is not a JSON object");
  const auto project = request.find("project_request");
  if (project == request.end() || !project->is_object())
    throw RecordError("its request has no \"project_request\" object");
  if (!has_text(*project, "name"))
    throw RecordError("its request has no project \"name\" text");
  const auto jobs = project->find("jobs");
  if (jobs == project->end() || !jobs->is_array())
    throw RecordError("its request has no \"jobs\" array");
  for (const Json& job : *jobs)
    if (!job.is_object() || !has_text(job, "id") || !has_text(job, "name"))
      throw RecordError("a job of its request has no text \"id\" and \"name\"");
}

}  // namespace

SubmissionRecord submission_record_from(Json document) {
  if (!document.is_object()) throw RecordError("it is not a JSON object");
  SubmissionRecord record;
  // A "tool_version" member alone marks a receipt, so a plan or request carrying one would be read
  // as a receipt.
  if (document.contains("tool_version")) {
    record.kind = SubmissionRecord::Kind::RECEIPT;
    if (!has_text(document, "submitted_at") || !has_text(document, "project_name"))
      throw RecordError("the receipt has no \"submitted_at\" and \"project_name\" texts");
    if (!document.contains("request")) throw RecordError("the receipt has no \"request\"");
    if (!document.contains("files")) throw RecordError("the receipt has no \"files\"");
    if (!has_text(document, "job_file")) throw RecordError("the receipt has no \"job_file\" text");
    record.request = document["request"];
    record.files = file_records_from_json(document["files"], "files");
    record.job_file = document["job_file"].get<std::string>();
  } else if (document.contains("status") && document.contains("request")) {
    record.kind = SubmissionRecord::Kind::DRY_RUN_PLAN;
    // A plan whose status is anything other than "dry-run", or whose request is null, is refused
    // here, before its inputs are looked at.
    if (document["status"] != "dry-run" || document["request"].is_null())
      throw RecordError("it is the result of a dry run that did not complete");
    if (!document.contains("inputs")) throw RecordError("the plan has no \"inputs\"");
    record.request = document["request"];
    record.files = file_records_from_json(document["inputs"], "inputs");
    // With an empty "inputs" the plan is still accepted, but job_file stays unset.
    if (!record.files->empty()) record.job_file = record.files->front().path;
  } else {
    // A bare request keeps files and job_file unset, and kind keeps its BARE_REQUEST default.
    record.request = document;
  }
  check_request(record.request);
  record.document = std::move(document);
  return record;
}

SubmissionRecord load_submission_record(const std::filesystem::path& path) {
  std::string text;
  read_file_blocks(path, "file", RECORD_READ_BLOCK, [&](std::string_view block) {
    // The check runs before appending, so the text never holds more than MAX_RECORD_BYTES. With
    // 512 MiB the message reads "larger than 512 MiB".
    if (text.size() + block.size() > MAX_RECORD_BYTES)
      throw FileError(concat({"cannot read file '", path.string(), "': it is larger than ",
                              std::to_string(MAX_RECORD_BYTES >> 20), " MiB"}));
    text.append(block);
  });
  Json document;
  try {
    document = parse_json(text);
  } catch (const Json::exception& error) {
    throw RecordError(std::string("it is not JSON text: ") + error.what());
  }
  return submission_record_from(std::move(document));
}

}  // namespace quillbarrow::cli
