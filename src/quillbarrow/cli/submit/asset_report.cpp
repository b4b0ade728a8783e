#include "quillbarrow/cli/submit/asset_report.hpp"

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/submit/scene_files.hpp"
#include "quillbarrow/cli/submit/tile_tokens.hpp"
#include "quillbarrow/files/disk_entry.hpp"
#include "quillbarrow/files/file_probe.hpp"
#include "quillbarrow/files/path_text.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

// Where an asset is, or was looked for; `exists` is known when it was
// looked for in its folders.
struct Located {
  std::string file;
  std::optional<bool> exists;
};

Located locate(const SceneAsset& asset, FileProbe& files) {
  if (asset.path.starts_with('/') || asset.folders.empty()) return {normal_text(asset.path), {}};
  // With one folder, that one is the answer whether the file is there or not.
  if (asset.folders.size() == 1)
    return {normal_text(joined_path(asset.folders.front(), asset.path)), {}};
  for (const std::string& folder : asset.folders) {
    std::string candidate = normal_text(joined_path(folder, asset.path));
    if (files.exists(candidate)) return {std::move(candidate), true};
  }
  return {normal_text(joined_path(asset.folders.front(), asset.path)), false};
}

// `file` (lexically normal) relative to `folder` (lexically normal, no
// trailing "/" but the root's) when it lies below it; else empty. As
// path_below, without building a path object for each of many files.
std::string text_below(const std::string& file, const std::string& folder) {
  if (folder == "/") return file.size() > 1 && file.starts_with('/') ? file.substr(1) : "";
  if (file.size() <= folder.size() + 1 || !file.starts_with(folder) || file[folder.size()] != '/')
    return {};
  return file.substr(folder.size() + 1);
}

// Where a regular file is under another letter case: against each folder
// of a relative asset in turn, else the absolute path itself.
std::string other_case_of(const SceneAsset& asset, const std::string& file,
                          FolderListings& listings) {
  if (asset.path.starts_with('/') || asset.folders.empty()) return listings.other_case(file);
  for (const std::string& folder : asset.folders) {
    std::string found = listings.other_case(normal_text(joined_path(folder, asset.path)));
    if (!found.empty()) return found;
  }
  return {};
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
  counts["case_differs"] = count(AssetKind::CASE_DIFFERS);
  counts["unmapped"] = count(AssetKind::UNMAPPED);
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
    assets.push_back({.path = included.path.generic_string(),
                      .folders = {scene_folder.string()},
                      .unreadable = !included.found,
                      .error = included.error});
  return assets;
}

std::string_view foreign_root(std::string_view path) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() > 2 && letter(path[0]) && path[1] == ':' && path[2] == '/')
    return path.substr(0, 2);
  // "//server/share/...": a server and a share, each named, and a file.
  if (!path.starts_with("//")) return {};
  const std::size_t server_end = path.find('/', 2);
  if (server_end == 2 || server_end == std::string_view::npos) return {};
  const std::size_t share_end = path.find('/', server_end + 1);
  if (share_end == server_end + 1 || share_end == std::string_view::npos) return {};
  return path.substr(0, share_end);
}

std::vector<SceneAsset> expand_tile_tokens(std::vector<SceneAsset> assets,
                                           FolderListings& listings) {
  std::vector<SceneAsset> expanded;
  expanded.reserve(assets.size());
  FileProbe files;
  for (SceneAsset& asset : assets) {
    const std::size_t slash = asset.path.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    std::optional<TileTokenName> pattern =
        asset.unreadable || !foreign_root(asset.path).empty()
            ? std::nullopt
            : TileTokenName::read(std::string_view(asset.path).substr(name_start));
    // A name that is a file as it stands (an included scene "take#2.vrscene")
    // is that file.
    if (pattern) {
      const Located named = locate(asset, files);
      if (named.exists ? *named.exists : files.exists(named.file)) pattern.reset();
    }
    if (!pattern) {
      expanded.push_back(std::move(asset));
      continue;
    }
    const std::string folder_text = asset.path.substr(0, name_start);
    const std::string folder_path(folder_of(asset.path));
    const bool absolute = asset.path.starts_with('/') || asset.folders.empty();
    const std::vector<std::string> against =
        absolute ? std::vector<std::string>{""} : asset.folders;
    bool matched = false;
    for (const std::string& base : against) {
      const std::string folder = folder_path.empty() ? base : joined_path(base, folder_path);
      const std::vector<std::string> names =
          pattern->matching(listings.regular_files(normal_text(folder.empty() ? "." : folder)));
      for (const std::string& name : names) {
        SceneAsset tile{folder_text + name, {}};
        if (!absolute) tile.folders.push_back(base);
        expanded.push_back(std::move(tile));
      }
      if ((matched = !names.empty())) break;
    }
    if (!matched) {
      asset.no_token_match = true;
      expanded.push_back(std::move(asset));
    }
  }
  return expanded;
}

fs::path locate_asset(const SceneAsset& asset) {
  FileProbe files;
  return locate(asset, files).file;
}

std::vector<std::string> assets_below(const std::vector<SceneAsset>& assets,
                                      const fs::path& job_folder) {
  // Never grown past its first size, so the texts `listed` views stay put.
  std::vector<std::string> relative_paths;
  relative_paths.reserve(assets.size());
  std::unordered_set<std::string_view> listed; // beside the list: each path once, in linear time
  FileProbe files;
  LinkedFolders links(job_folder);
  std::string folder = job_folder.lexically_normal().string();
  if (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  for (const SceneAsset& asset : assets) {
    Located located = locate(asset, files);
    if (located.exists == false) continue;
    std::string text = text_below(located.file, folder);
    if (text.empty()) continue;
    if (listed.contains(text) || !files.is_regular_file(located.file) ||
        !links.first_link(text).empty())
      continue;
    relative_paths.push_back(std::move(text));
    listed.insert(relative_paths.back());
  }
  return relative_paths;
}

AssetReport sort_assets(const std::vector<SceneAsset>& assets,
                        const std::unordered_set<std::string>& uploaded, const Json& settings,
                        FolderListings* listings) {
  const std::vector<std::string> prefixes = remapped_prefixes(settings);
  FileProbe files;
  FolderListings own_listings;
  FolderListings& folders = listings != nullptr ? *listings : own_listings;
  AssetReport report;
  report.assets.reserve(assets.size());
  for (const SceneAsset& asset : assets) {
    Located located = locate(asset, files);
    AssetKind kind = AssetKind::MISSING;
    std::string why;
    if (asset.unreadable) {
      why = why_missing(located.file, asset);
    } else if (uploaded.contains(located.file)) {
      kind = AssetKind::UPLOADED;
    } else if (folder_is_remapped(folder_of(asset.path), prefixes)) {
      kind = AssetKind::REMAPPED;
    } else if (!foreign_root(asset.path).empty()) {
      kind = AssetKind::UNMAPPED;
    } else if (asset.no_token_match) {
      why = messages::NO_TOKEN_MATCH;
    } else if (located.exists != false && files.is_regular_file(located.file)) {
      kind = AssetKind::LEFT_BEHIND;
    } else if (std::string real = other_case_of(asset, located.file, folders); !real.empty()) {
      kind = AssetKind::CASE_DIFFERS;
      located.file = std::move(real);
    } else {
      // Only a missing asset is looked at again, to say what is wrong with it.
      why = why_missing(located.file, asset);
    }
    report.assets.push_back({asset.path, std::move(located.file), kind, std::move(why)});
  }
  return report;
}

} // namespace quillbarrow::cli
