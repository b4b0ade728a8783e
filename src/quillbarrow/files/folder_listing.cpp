/*
 * Lists folders through readdir and keeps a sorted Listing of names and regular files per folder,
 * built on the first request and never refreshed. other_case walks an absolute path element by
 * element, starting below the deepest folder that exists as spelled. It matches each element
 * against its folder's listing with ASCII case ignored. The lower-case index of a listing is built
 * only when other_case first needs it, and it covers only names with an upper-case letter. Names
 * without one already equal their lower-case form and are found by binary search in names.
 */
#include "quillbarrow/files/folder_listing.hpp"

#include "quillbarrow/text/text.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <system_error>

namespace quillbarrow {

namespace {

bool names_regular_file(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

bool list_folder(const std::string& folder,
                 const std::function<void(std::string_view name, bool regular)>& take) {
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return false;
  bool read_to_end = false;
  for (;;) {
    // readdir returns null both at the end and on an error; clearing errno first tells the two
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(entries);
    if (entry == nullptr) {
      read_to_end = errno == 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool regular = entry->d_type == DT_REG;
    // d_type is DT_UNKNOWN on file systems that do not fill it in; only a link or an unknown type
    // costs an fstatat, which follows links (flags 0) relative to the open folder.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      regular =
          ::fstatat(::dirfd(entries), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
    }
    take(name, regular);
  }
  ::closedir(entries);
  // Entries read before a failure were already handed to take.
  return read_to_end;
}

FolderListings::Listing& FolderListings::listing(const std::string& folder) {
  // The Listing is filled only when it is first inserted; a later call returns the cached one,
  // even one that failed to list.
  auto [found, added] = listings_.try_emplace(folder);
  Listing& listed = found->second;
  if (!added) return listed;
  // Sorted once, the regular files picked out after.
  std::vector<std::pair<std::string, bool>> entries;
  listed.listable = list_folder(folder, [&entries](std::string_view name, bool regular) {
    entries.emplace_back(name, regular);
  });
  // Pairs sort by name first, so names and regular_files both come out in byte order, which the
  // binary searches in other_case rely on.
  std::sort(entries.begin(), entries.end());
  listed.names.reserve(entries.size());
  for (auto& [name, regular] : entries) {
    if (regular) listed.regular_files.push_back(name);
    listed.names.push_back(std::move(name));
  }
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
  // A relative path gives empty.
  if (!path.starts_with('/')) return {};
  // From the deepest folder of the path that is there as named.
  std::size_t end = path.rfind('/');
  // For /a/b/c.txt, end starts at the slash before c.txt, so "/a/b" is checked first; if that is
  // missing, "/a" is tried, and then end reaches 0 and the walk starts at the root.
  while (end > 0 && !folder_exists(path.substr(0, end)))
    end = path.rfind('/', end - 1);
  std::string found = path.substr(0, end);
  bool differs = false;
  // The <= lets the last element, which has no slash after it, be taken; find returns npos there
  // and min clamps stop to the size.
  for (std::size_t start = end + 1; start <= path.size();) {
    const std::size_t stop = std::min(path.find('/', start), path.size());
    const std::string_view element = std::string_view(path).substr(start, stop - start);
    start = stop + 1;
    if (element.empty()) continue;
    // An empty found stands for the root.
    Listing& listed = listing(found.empty() ? std::string("/") : found);
    if (!listed.listable) return {};
    if (!listed.indexed) {
      for (std::size_t i = 0; i < listed.names.size(); ++i) {
        const std::string& name = listed.names[i];
        if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
          listed.lower_case.emplace_back(ascii_lower(name), i);
      }
      std::sort(listed.lower_case.begin(), listed.lower_case.end());
      listed.indexed = true;
    }
    // The entries under this name in lower case: the one of that very name,
    // and those with upper-case letters (in `names` order).
    const std::string lower = ascii_lower(element);
    std::vector<std::size_t> same;
    const auto plain = std::lower_bound(listed.names.begin(), listed.names.end(), lower);
    if (plain != listed.names.end() && *plain == lower)
      same.push_back(static_cast<std::size_t>(plain - listed.names.begin()));
    for (auto upper = std::lower_bound(listed.lower_case.begin(), listed.lower_case.end(),
                                       std::pair<std::string, std::size_t>(lower, 0));
         upper != listed.lower_case.end() && upper->first == lower; ++upper)
      same.push_back(upper->second);
    if (same.empty()) return {};
    // Sorting the places puts them in names order, which is byte order; an exact spelling wins,
    // else the first.
    std::sort(same.begin(), same.end());
    const auto exact = std::find_if(same.begin(), same.end(), [&](std::size_t place) {
      return listed.names[place] == element;
    });
    const std::string& name = listed.names[exact != same.end() ? *exact : same.front()];
    differs = differs || name != element;
    found.append("/").append(name);
  }
  // A path that matches as spelled gives empty, since differs stays false.
  return differs && names_regular_file(found) ? found : std::string();
}

} // namespace quillbarrow
