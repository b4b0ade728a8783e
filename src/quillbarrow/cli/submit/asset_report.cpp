#include "quillbarrow/cli/submit/asset_report.hpp"

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/submit/scene_files.hpp"
#include "quillbarrow/files/disk_entry.hpp"
#include "quillbarrow/files/file_probe.hpp"
#include "quillbarrow/files/path_text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

// Whether lexically_normal leaves `path` as it is: no empty element but a
// leading or trailing one, and no "." or "..". Most asset paths are so.
bool plainly_normal(std::string_view path) {
  if (path.empty()) return false;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view element = path.substr(start, end - start);
    if (element == "." || element == "..") return false;
    if (element.empty() && start != 0 && end != path.size()) return false;
    start = end + 1;
  }
  return true;
}

// `path` lexically normal, as std::filesystem gives it.
std::string normal_text(std::string path) {
  if (plainly_normal(path)) return path;
  return fs::path(path).lexically_normal().string();
}

// Where an asset is, or was looked for; `exists` is known when it was
// looked for in its folders.
struct Located {
  std::string file;
  std::optional<bool> exists;
};

Located locate(const SceneAsset& asset, FileProbe& files) {
  if (asset.path.starts_with('/') || asset.folders.empty()) return {normal_text(asset.path), {}};
  for (const std::string& folder : asset.folders) {
    std::string candidate = normal_text(joined_path(folder, asset.path));
    if (files.exists(candidate)) return {std::move(candidate), true};
  }
  return {normal_text(joined_path(asset.folders.front(), asset.path)), false};
}

// The folder of an asset path: the text before its last "/", trailing "/"
// removed unless nothing else would remain.
std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  std::string folder = path.substr(0, slash);
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder.empty() ? std::string("/") : folder;
}

// What is wrong with a missing asset at `file`: empty when nothing is
// there, else what is there instead of a regular file; for an included
// file the scan could not read (`asset.unreadable`), that it is there all
// the same, and why the scan could not read it when that is known.
std::string why_missing(const std::string& file, const SceneAsset& asset) {
  const DiskEntry entry = look_at(file);
  if (entry.kind == DiskEntryKind::ABSENT && !entry.dangling_link) return {};
  if (asset.unreadable && entry.kind == DiskEntryKind::REGULAR_FILE)
    return asset.error != 0 ? messages::unreadable_include(asset.error)
                            : std::string(messages::UNREADABLE_INCLUDE);
  return messages::what_is_there(entry);
}

} // namespace

std::string LinkedFolders::first_link(const std::string& relative) {
  const std::size_t last = relative.rfind('/');
  if (last == std::string::npos) return {};
  const std::string parent = relative.substr(0, last);
  if (auto known = first_links_.find(parent); known != first_links_.end()) return known->second;
  std::string first;
  for (std::size_t end = relative.find('/'); end <= last; end = relative.find('/', end + 1)) {
    std::string folder = relative.substr(0, end);
    auto known = links_.find(folder);
    if (known == links_.end()) {
      struct stat status {};
      const bool link =
          ::lstat((job_folder_ / folder).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
      known = links_.emplace(std::move(folder), link).first;
    }
    if (known->second) {
      first = known->first;
      break;
    }
  }
  first_links_.emplace(parent, first);
  return first;
}

std::size_t AssetReport::count(AssetKind kind) const {
  return static_cast<std::size_t>(
      std::count_if(assets.begin(), assets.end(),
                    [kind](const SortedAsset& asset) { return asset.kind == kind; }));
}

Json AssetReport::counts() const {
  Json counts = Json::object();
  counts["uploaded"] = count(AssetKind::UPLOADED);
  counts["remapped"] = count(AssetKind::REMAPPED);
  counts["left_behind"] = count(AssetKind::LEFT_BEHIND);
  counts["missing"] = count(AssetKind::MISSING);
  return counts;
}

fs::path path_below(const fs::path& file, const fs::path& folder) {
  fs::path relative = file.lexically_relative(folder.lexically_normal());
  if (relative.empty() || relative == "." || *relative.begin() == "..") return {};
  return relative;
}

std::vector<SceneAsset> scene_assets(const SceneScan& scan, const fs::path& scene_folder) {
  std::vector<SceneAsset> assets;
  const Json& files = scan.result().at("asset_files");
  assets.reserve(files.size() + scan.included_files().size());
  // The folders of the included files, each worked out once.
  std::unordered_map<const fs::path*, std::string> source_folders;
  for (const Json& file : files) {
    SceneAsset asset{file.get<std::string>(), {scene_folder.string()}};
    if (const fs::path* source = scan.asset_source(asset.path)) {
      auto [folder, added] = source_folders.try_emplace(source);
      if (added) folder->second = source->parent_path().string();
      asset.folders.push_back(folder->second);
    }
    assets.push_back(std::move(asset));
  }
  for (const IncludedFile& included : scan.included_files())
    assets.push_back({included.path.generic_string(), {scene_folder.string()}, !included.found,
                      included.error});
  return assets;
}

fs::path locate_asset(const SceneAsset& asset) {
  FileProbe files;
  return locate(asset, files).file;
}

std::vector<std::string> assets_below(const std::vector<SceneAsset>& assets,
                                      const fs::path& job_folder) {
  std::vector<std::string> relative_paths;
  std::unordered_set<std::string> listed;  // beside the list: each path once, in linear time
  FileProbe files;
  LinkedFolders links(job_folder);
  for (const SceneAsset& asset : assets) {
    Located located = locate(asset, files);
    if (located.exists == false) continue;
    fs::path relative = path_below(located.file, job_folder);
    if (relative.empty()) continue;
    std::string text = relative.generic_string();
    if (listed.contains(text) || !files.is_regular_file(located.file) ||
        !links.first_link(text).empty())
      continue;
    listed.insert(text);
    relative_paths.push_back(std::move(text));
  }
  return relative_paths;
}

AssetReport sort_assets(const std::vector<SceneAsset>& assets,
                        const std::unordered_set<std::string>& uploaded, const Json& settings) {
  const std::vector<std::string> prefixes = remapped_prefixes(settings);
  FileProbe files;
  AssetReport report;
  report.assets.reserve(assets.size());
  for (const SceneAsset& asset : assets) {
    Located located = locate(asset, files);
    AssetKind kind = AssetKind::MISSING;
    if (asset.unreadable) {
      kind = AssetKind::MISSING;
    } else if (uploaded.contains(located.file)) {
      kind = AssetKind::UPLOADED;
    } else if (folder_is_remapped(folder_of(asset.path), prefixes)) {
      kind = AssetKind::REMAPPED;
    } else if (located.exists != false && files.is_regular_file(located.file)) {
      kind = AssetKind::LEFT_BEHIND;
    }
    // Only a missing asset is looked at again, to say what is wrong with it.
    std::string why = kind == AssetKind::MISSING ? why_missing(located.file, asset) : "";
    report.assets.push_back({asset.path, std::move(located.file), kind, std::move(why)});
  }
  return report;
}

} // namespace quillbarrow::cli
