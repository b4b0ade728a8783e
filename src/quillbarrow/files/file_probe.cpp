/*
 * Keeps facts per folder in folders_, keyed by the parent's path text, so that many questions
 * about files in one folder share the work. exists() looks the parent up once and answers false
 * for everything under a parent that is missing. is_regular_file() counts the questions about each
 * folder; past STATUS_CALLS_BEFORE_LISTING, it lists the folder once through list_folder and
 * answers from the set of regular names.
 */
#include "quillbarrow/files/file_probe.hpp"

#include "quillbarrow/files/folder_listing.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace quillbarrow {

namespace {

namespace fs = std::filesystem;

// A folder asked about more often than this is listed instead.
constexpr std::size_t STATUS_CALLS_BEFORE_LISTING = 8;

// Every character that separates path components on this platform.
constexpr std::string_view COMPONENT_SEPARATORS = fs::path::preferred_separator == '/' ? "/" : "/\\";

bool exists_here(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool has_regular_status(const std::string& file) {
  std::error_code error;
  return fs::is_regular_file(file, error);
}

}  // namespace

FileProbe::Folder& FileProbe::folder(std::string_view path) {
  auto found = folders_.find(path);
  if (found == folders_.end()) found = folders_.emplace(std::string(path), Folder{}).first;
  return found->second;
}

bool FileProbe::exists(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A path with no slash, or with only a leading one such as "/x", has no parent to cache and gets
  // a plain stat.
  if (slash != std::string::npos && slash != 0) {
    const std::string_view parent = std::string_view(path).substr(0, slash);
    Folder& known = folder(parent);
    if (known.exists < 0) known.exists = exists_here(std::string(parent)) ? 1 : 0;
    if (known.exists == 0) return false;
  }
  return exists_here(path);
}

bool FileProbe::is_regular_file(const std::string& file) {
  const std::size_t separator = file.find_last_of(COMPONENT_SEPARATORS);
  if (separator == std::string::npos) return has_regular_status(file);
  const std::string_view name = std::string_view(file).substr(separator + 1);
  if (name.empty() || name == "." || name == "..") return has_regular_status(file);
  // For "/a" the separator is at 0, so the parent is "/" rather than empty.
  const std::string_view parent = std::string_view(file).substr(0, separator == 0 ? 1 : separator);
  Folder& known = folder(parent);
  // asked stops growing once the folder is listed; the first eight calls each make a status call,
  // and the ninth lists the folder.
  if (!known.listed && ++known.asked > STATUS_CALLS_BEFORE_LISTING) {
    known.listed = true;
    known.listable = list_folder(std::string(parent), [&known](std::string_view entry, bool regular) {
      if (regular) known.regular_files.emplace(entry);
    });
  }
  // A folder whose listing failed stays listed but not listable, so later calls fall back to a
  // status call without listing again.
  if (known.listed && known.listable) return known.regular_files.contains(name);
  return has_regular_status(file);
}

}  // namespace quillbarrow
