#pragma once
// The asset report of a V-Ray scene: every file the scene refers to (its
// asset files, and the files it includes) sorted into uploaded, remapped,
// left behind or missing, and the lines that tell the user what to do.

#include "quillbarrow/text/json_text.hpp"
#include "quillbarrow/scene/vrscene_parser.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quillbarrow::cli {

enum class AssetKind { UPLOADED, REMAPPED, LEFT_BEHIND, MISSING };

// One file the scene refers to.
struct SceneAsset {
  std::string path; // as the scene names it, "/"-separated
  // The folders a relative path is taken against, in order: the first in
  // which it exists wins, else the first. Kept as text: a scene can name
  // tens of thousands of assets, and a path object costs several times
  // its text.
  std::vector<std::string> folders;
  bool unreadable = false; // known not to be found or readable: missing
  int error = 0; // why an unreadable one that is there could not be read (errno), when known
};

struct SortedAsset {
  std::string path;           // as the scene names it
  std::string file; // where it is, or was looked for, on this machine
  AssetKind kind;
  // A missing asset that is there but cannot be used: what is wrong with
  // it ("is a FIFO"); empty when nothing is there.
  std::string why = {};
};

struct AssetReport {
  std::vector<SortedAsset> assets; // in the order given
  std::size_t count(AssetKind kind) const;
  std::size_t left_behind_or_missing() const {
    return count(AssetKind::LEFT_BEHIND) + count(AssetKind::MISSING);
  }
  // {"uploaded", "remapped", "left_behind", "missing"}: the four counts.
  Json counts() const;
};

// The scan's assets: its result's "asset_files", each taken against the
// scene's folder and, for one first met in an included file, then against
// that file's folder; then the included files themselves.
std::vector<SceneAsset> scene_assets(const SceneScan& scan,
                                     const std::filesystem::path& scene_folder);

// Where `asset` lies on this machine, lexically normal: the path itself when
// absolute, else the first of its folders joined with it that exists, else
// the first of them.
std::filesystem::path locate_asset(const SceneAsset& asset);

// The regular files among `assets` that lie below `job_folder`, as paths
// relative to it ("/"-separated), in order, each once. A path through a
// linked folder is left out: it may lead out of the job folder, and the
// folder uploads do not follow such links either.
std::vector<std::string> assets_below(const std::vector<SceneAsset>& assets,
                                      const std::filesystem::path& job_folder);

// Sorts `assets`: uploaded when its file is one of `uploaded` (absolute,
// lexically normal paths, as text), else remapped when a path mapping of
// `settings` covers its folder, else left behind when its file is a regular
// file, else missing (nothing there, or something that is no regular file,
// or an unreadable one whatever its path), with what is wrong with it.
AssetReport sort_assets(const std::vector<SceneAsset>& assets,
                        const std::unordered_set<std::string>& uploaded, const Json& settings);

// `file` relative to `folder` when it lies below it, else empty.
std::filesystem::path path_below(const std::filesystem::path& file,
                                 const std::filesystem::path& folder);

// Which paths below a job folder pass through a linked folder, each folder
// looked at once (the link itself, not what it points to).
class LinkedFolders {
 public:
  explicit LinkedFolders(std::filesystem::path job_folder) : job_folder_(std::move(job_folder)) {}

  // The first folder of `relative` (a lexically normal, "/"-separated path
  // below the job folder whose last element is the file) that is a link,
  // relative to the job folder; empty when there is none.
  std::string first_link(const std::string& relative);

 private:
  std::filesystem::path job_folder_;
  // Each folder met: whether it is a link itself; and for each folder a
  // file lies in, its first linked folder (most files share a folder).
  std::unordered_map<std::string, bool> links_;
  std::unordered_map<std::string, std::string> first_links_;
};

} // namespace quillbarrow::cli
