#include "quillbarrow/cli/receipts/receipt.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <system_error>

#include "quillbarrow/cli/constants.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/files.hpp"
#include "quillbarrow/text/text.hpp"
#include "quillbarrow/version.hpp"

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

// The longest project name piece of a receipt's file name.
constexpr std::size_t MAX_NAME_PIECE = 64;

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The home folder of the user the process runs as, from the password
// database.
std::optional<std::string> password_database_home() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  struct passwd entry{};
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

// `text` with everything but ASCII letters, digits, "-" and "_" made "_",
// cut to `limit` characters.
std::string file_name_piece(std::string_view text, std::size_t limit) {
  std::string piece;
  for (char c : text.substr(0, limit)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_';
    piece += plain ? c : '_';
  }
  return piece;
}

// The broken-down UTC time and the milliseconds of `time`.
std::pair<std::tm, int> utc_parts(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(time);
  const auto seconds = floor<std::chrono::seconds>(millis);
  const std::time_t whole = system_clock::to_time_t(seconds);
  std::tm parts{};
  ::gmtime_r(&whole, &parts);
  return {parts, static_cast<int>((millis - seconds).count())};
}

}  // namespace

fs::path receipts_folder() {
  const fs::path tail = fs::path(APP_NAME) / "receipts";
  if (auto state = environment_value("XDG_STATE_HOME"); state && fs::path(*state).is_absolute())
    return fs::path(*state) / tail;
  std::optional<std::string> home = environment_value("HOME");
  if (!home) home = password_database_home();
  if (!home) throw FileError("cannot find the receipts folder: the home folder is not known");
  return fs::path(*home) / ".local" / "state" / tail;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  auto [parts, millis] = utc_parts(time);
  char text[128];  // room for any int the format may get
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                millis);
  return text;
}

std::string url_without_password(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = url.find_first_of("/?#", authority);
  const std::size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  const std::size_t colon = url.substr(0, at).find(':', authority);
  if (colon == std::string_view::npos) return std::string(url);
  return concat({url.substr(0, colon), url.substr(at)});
}

Json receipt_document(const Receipt& receipt) {
  Json jobs = Json::array();
  for (const Json& job : receipt.request.at("project_request").at("jobs"))
    jobs.push_back(Json::object({{"name", job.at("name")}, {"id", job.at("id")}}));
  Json document = Json::object();
  document["tool_version"] = VERSION;
  document["submitted_at"] = rfc3339_utc(receipt.submitted_at);
  document["agent_url"] = url_without_password(receipt.agent_url);
  document["project_name"] = receipt.project_name;
  document["job_file"] = receipt.job_file;
  document["request"] = receipt.request;
  document["jobs"] = std::move(jobs);
  document["files"] = file_records_json(receipt.files);
  return document;
}

std::string receipt_file_name(const Receipt& receipt) {
  auto [parts, millis] = utc_parts(receipt.submitted_at);
  char time[128];  // room for any int the format may get
  std::snprintf(time, sizeof time, "%04d%02d%02dT%02d%02d%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                millis);
  const Json& jobs = receipt.request.at("project_request").at("jobs");
  const std::string first_id = jobs.empty() ? std::string("none") : jobs[0].at("id").get<std::string>();
  return concat({time, "_", file_name_piece(receipt.project_name, MAX_NAME_PIECE), "_",
                 file_name_piece(first_id, MAX_NAME_PIECE), ".json"});
}

fs::path write_receipt(const fs::path& folder, const Receipt& receipt) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw file_access_error("make", "receipts folder", folder, error.value());
  const fs::path path = folder / receipt_file_name(receipt);
  const std::string failure = "cannot write the receipt '" + path.string() + "'";
  if (!write_file_if_absent(path, to_json_text(receipt_document(receipt)) + "\n", failure))
    throw FileError(failure + ": " + errno_text(EEXIST));
  return path;
}

void write_receipt_or_warn(const fs::path& folder, const Receipt& receipt, std::ostream& err) {
  try {
    if (folder.empty()) throw FileError("no receipts folder is known: the home folder is not known");
    err << messages::receipt_written(escape_control(write_receipt(folder, receipt).string()))
        << std::endl;
  } catch (const FileError& error) {
    err << messages::receipt_not_written(escape_control(error.what())) << std::endl;
  } catch (const Json::exception& error) {  // a text that is no UTF-8
    err << messages::receipt_not_written(escape_control(error.what())) << std::endl;
  }
}

}  // namespace quillbarrow::cli
