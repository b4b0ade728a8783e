#include "quillbarrow/files/folder_listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quillbarrow {

namespace {

std::string lower_case_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool names_regular_file(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

FolderListings::Listing& FolderListings::listing(const std::string& folder) {
  auto [found, added] = listings_.try_emplace(folder);
  Listing& listed = found->second;
  if (!added) return listed;
  std::error_code error;
  std::filesystem::directory_iterator entries{folder, error};
  for (const std::filesystem::directory_iterator end; !error && entries != end;
       entries.increment(error)) {
    std::string name = entries->path().filename().string();
    std::error_code type_error;
    if (entries->is_regular_file(type_error)) listed.regular_files.push_back(name);
    listed.names.push_back(std::move(name));
  }
  listed.listable = !error;
  std::sort(listed.names.begin(), listed.names.end());
  std::sort(listed.regular_files.begin(), listed.regular_files.end());
  return listed;
}

const std::vector<std::string>& FolderListings::regular_files(const std::string& folder) {
  return listing(folder).regular_files;
}

bool FolderListings::folder_exists(const std::string& folder) {
  auto [found, added] = folders_.try_emplace(folder, false);
  if (added) {
    struct stat status {};
    found->second = ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }
  return found->second;
}

std::string FolderListings::other_case(const std::string& path) {
  if (!path.starts_with('/')) return {};
  // From the deepest folder of the path that is there as named.
  std::size_t end = path.rfind('/');
  while (end > 0 && !folder_exists(path.substr(0, end))) end = path.rfind('/', end - 1);
  std::string found = path.substr(0, end);
  bool differs = false;
  for (std::size_t start = end + 1; start <= path.size();) {
    const std::size_t stop = std::min(path.find('/', start), path.size());
    const std::string_view element = std::string_view(path).substr(start, stop - start);
    start = stop + 1;
    if (element.empty()) continue;
    Listing& listed = listing(found.empty() ? std::string("/") : found);
    if (!listed.listable) return {};
    if (!listed.indexed) {
      for (std::size_t i = 0; i < listed.names.size(); ++i)
        listed.by_lower_case[lower_case_ascii(listed.names[i])].push_back(i);
      listed.indexed = true;
    }
    const auto same = listed.by_lower_case.find(lower_case_ascii(element));
    if (same == listed.by_lower_case.end()) return {};
    const std::vector<std::size_t>& places = same->second;
    const auto exact = std::find_if(places.begin(), places.end(), [&](std::size_t place) {
      return listed.names[place] == element;
    });
    const std::string& name = listed.names[exact != places.end() ? *exact : places.front()];
    differs = differs || name != element;
    found.append("/").append(name);
  }
  return differs && names_regular_file(found) ? found : std::string();
}

}  // namespace quillbarrow
