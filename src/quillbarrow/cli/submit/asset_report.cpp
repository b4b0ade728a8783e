#include "quillbarrow/cli/submit/asset_report.hpp"

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/submit/scene_files.hpp"
#include "quillbarrow/files/disk_entry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t LISTED_PER_KIND = 10;

// Tells what is at a path, looking each folder up once: a scene names
// thousands of files in a few hundred folders, and a file whose folder is
// not there is not there either.
class FileLookup {
 public:
  DiskEntry look(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash != 0) {
      folder_.assign(path, 0, slash);
      auto known = folders_.find(folder_);
      if (known == folders_.end())
        known = folders_.emplace(folder_, exists(look_at(folder_))).first;
      if (!known->second) return {};
    }
    return look_at(path);
  }

  static bool exists(const DiskEntry& entry) {
    return entry.kind != DiskEntryKind::ABSENT && entry.kind != DiskEntryKind::UNREACHABLE;
  }

 private:
  std::unordered_map<std::string, bool> folders_;
  std::string folder_;  // reused for each look-up
};

// Tells whether a path below the job folder passes through a linked
// folder, looking each folder up once (lstat: the link itself).
class LinkedFolders {
 public:
  explicit LinkedFolders(fs::path job_folder) : job_folder_(std::move(job_folder)) {}

  // The first folder of `relative` (a lexically normal path below the job
  // folder, its last element the file) that is a link, relative to the job
  // folder; empty when there is none.
  std::string first_link(const fs::path& relative) {
    fs::path folder;
    const fs::path parent = relative.parent_path();
    for (const fs::path& element : parent) {
      folder /= element;
      const std::string text = folder.generic_string();
      auto known = links_.find(text);
      if (known == links_.end()) {
        struct stat status {};
        const bool link = ::lstat((job_folder_ / folder).c_str(), &status) == 0 &&
                          S_ISLNK(status.st_mode);
        known = links_.emplace(text, link).first;
      }
      if (known->second) return text;
    }
    return {};
  }

 private:
  fs::path job_folder_;
  std::unordered_map<std::string, bool> links_;
};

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

// `path` taken against `folder`, as std::filesystem joins a relative path.
std::string joined_path(const std::string& folder, const std::string& path) {
  if (folder.empty()) return path;
  return folder.back() == '/' ? folder + path : folder + '/' + path;
}

// Where an asset is, or was looked for, and what is there.
struct Located {
  std::string file;
  DiskEntry entry;
};

Located locate(const SceneAsset& asset, FileLookup& files) {
  if (asset.path.starts_with('/') || asset.folders.empty()) {
    std::string file = normal_text(asset.path);
    DiskEntry entry = files.look(file);
    return {std::move(file), entry};
  }
  for (const std::string& folder : asset.folders) {
    std::string candidate = normal_text(joined_path(folder, asset.path));
    DiskEntry entry = files.look(candidate);
    if (FileLookup::exists(entry)) return {std::move(candidate), entry};
  }
  std::string file = normal_text(joined_path(asset.folders.front(), asset.path));
  DiskEntry entry = files.look(file);
  return {std::move(file), entry};
}

// `file` relative to `folder` when it lies below it, else empty.
fs::path below(const fs::path& file, const fs::path& folder) {
  fs::path relative = file.lexically_relative(folder.lexically_normal());
  if (relative.empty() || relative == "." || *relative.begin() == "..") return {};
  return relative;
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

// Control characters would break the report's one line per asset.
std::string printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

std::string advice_for(const fs::path& file, const fs::path& job_folder, bool uploads_enabled,
                       LinkedFolders& links) {
  fs::path relative = below(file, job_folder);
  if (relative.empty()) return std::string(messages::OUTSIDE_ASSET);
  if (!uploads_enabled) return std::string(messages::UPLOAD_DISABLED_ASSET);
  if (std::string link = links.first_link(relative); !link.empty())
    return messages::linked_folder_asset(printable(link));
  bool hidden = std::any_of(relative.begin(), relative.end(),
                            [](const fs::path& part) { return part.string().starts_with('.'); });
  return std::string(hidden ? messages::UPLOAD_HIDDEN_ASSET : messages::UPLOAD_SUBFOLDER_ASSET);
}

} // namespace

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
    assets.push_back({included.path.generic_string(), {scene_folder.string()}, !included.found});
  return assets;
}

fs::path locate_asset(const SceneAsset& asset) {
  FileLookup files;
  return locate(asset, files).file;
}

std::vector<std::string> assets_below(const std::vector<SceneAsset>& assets,
                                      const fs::path& job_folder) {
  std::vector<std::string> relative_paths;
  std::unordered_set<std::string> listed;  // beside the list: each path once, in linear time
  FileLookup files;
  LinkedFolders links(job_folder);
  for (const SceneAsset& asset : assets) {
    Located located = locate(asset, files);
    if (located.entry.kind != DiskEntryKind::REGULAR_FILE) continue;
    fs::path relative = below(located.file, job_folder);
    if (relative.empty() || !links.first_link(relative).empty()) continue;
    std::string text = relative.generic_string();
    if (listed.insert(text).second) relative_paths.push_back(std::move(text));
  }
  return relative_paths;
}

AssetReport sort_assets(const std::vector<SceneAsset>& assets,
                        const std::unordered_set<std::string>& uploaded, const Json& settings) {
  const std::vector<std::string> prefixes = remapped_prefixes(settings);
  FileLookup files;
  AssetReport report;
  report.assets.reserve(assets.size());
  for (const SceneAsset& asset : assets) {
    Located located = locate(asset, files);
    const DiskEntry& entry = located.entry;
    AssetKind kind = AssetKind::MISSING;
    std::string why;
    if (asset.unreadable) {
      // An included file the scan could not open or read.
      if (entry.kind == DiskEntryKind::REGULAR_FILE) {
        why = messages::UNREADABLE_INCLUDE;
      } else if (entry.kind != DiskEntryKind::ABSENT || entry.dangling_link) {
        why = messages::what_is_there(entry);
      }
    } else if (uploaded.contains(located.file)) {
      kind = AssetKind::UPLOADED;
    } else if (folder_is_remapped(folder_of(asset.path), prefixes)) {
      kind = AssetKind::REMAPPED;
    } else if (entry.kind == DiskEntryKind::REGULAR_FILE) {
      kind = AssetKind::LEFT_BEHIND;
    } else if (entry.kind != DiskEntryKind::ABSENT || entry.dangling_link) {
      why = messages::what_is_there(entry);
    }
    report.assets.push_back({asset.path, std::move(located.file), kind, std::move(why)});
  }
  return report;
}

void print_asset_report(const AssetReport& report, const fs::path& job_folder, bool uploads_enabled,
                        std::ostream& out) {
  LinkedFolders links(job_folder.lexically_normal());
  out << messages::asset_counts(
             report.count(AssetKind::UPLOADED), report.count(AssetKind::REMAPPED),
             report.count(AssetKind::LEFT_BEHIND), report.count(AssetKind::MISSING))
      << '\n';
  for (AssetKind kind : {AssetKind::LEFT_BEHIND, AssetKind::MISSING}) {
    std::size_t listed = 0;
    for (const SortedAsset& asset : report.assets) {
      if (asset.kind != kind || listed++ >= LISTED_PER_KIND) continue;
      if (kind == AssetKind::LEFT_BEHIND) {
        out << messages::asset_left_behind(
            printable(asset.path), advice_for(asset.file, job_folder, uploads_enabled, links));
      } else if (asset.why.empty()) {
        out << messages::asset_missing(printable(asset.path), printable(asset.file));
      } else {
        out << messages::asset_unusable(printable(asset.path), printable(asset.file), asset.why);
      }
      out << '\n';
    }
    if (listed > LISTED_PER_KIND) out << messages::and_more(listed - LISTED_PER_KIND) << '\n';
  }
  out << std::flush;
}

} // namespace quillbarrow::cli
