/*
 * Answers the tool's questions about the host through POSIX calls: the kernel's name, release and
 * machine, a time as text fit for a file name, and folders found from the environment or the
 * password database. The folder lookups give nothing rather than a relative path, and
 * lock_files_folder builds on home_folder, which builds on folder_from_environment.
 */
#include "quillbarrow/cli/platform.hpp"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "quillbarrow/cli/constants.hpp"

namespace quillbarrow::cli {

std::string os_description() {
  struct utsname name {};
  // A failed uname gives the placeholder "--" rather than an empty text.
  if (uname(&name) != 0) return "--";
  return std::string(name.sysname) + "-" + name.release + "-" + name.machine;
}

std::string file_last_updated_text(double seconds) {
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  // Shortest fixed notation drops the point for whole values, so 1700000000 would read
  // "1700000000" without this.
  if (text.find('.') == std::string::npos) text += ".0";
  std::replace(text.begin(), text.end(), '.', '-');
  return text;
}

std::optional<std::filesystem::path> folder_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = folder_from_environment("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit; 16384 bytes is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> lock_files_folder() {
  std::optional<std::filesystem::path> base = folder_from_environment("XDG_RUNTIME_DIR");
  if (!base) base = folder_from_environment("XDG_CACHE_HOME");
  if (!base) {
    base = home_folder();
    if (!base) return std::nullopt;
    *base /= ".cache";
  }
  return *base / std::string(APP_NAME) / "locks";
}

}  // namespace quillbarrow::cli
