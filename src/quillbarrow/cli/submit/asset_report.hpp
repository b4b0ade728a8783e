#pragma once
// The asset report of a V-Ray scene: every file the scene refers to (its
// asset files, and the files it includes) sorted into uploaded, remapped,
// left behind, missing, found only under another letter case, or on another
// system's drive or share that no path mapping covers; and the lines that
// tell the user what to do.

#include "quillbarrow/files/folder_listing.hpp"
#include "quillbarrow/text/json_text.hpp"
#include "quillbarrow/scene/vrscene_parser.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quillbarrow::cli {

enum class AssetKind { UPLOADED, REMAPPED, LEFT_BEHIND, MISSING, CASE_DIFFERS, UNMAPPED };

// One file the scene refers to.
struct SceneAsset {
  std::string path; // as the scene names it, "/"-separated
  // The folders a relative path is taken against, in order: the first in
  // which it exists wins, else the first. Kept as text: a scene can name
  // tens of thousands of assets, and a path object costs several times
  // its text.
  std::vector<std::string> folders;
  bool unreadable = false; // known not to be found or readable: missing
  bool no_token_match = false; // a name with a tile or frame token that no file matches
  int error = 0; // why an unreadable one that is there could not be read (errno), when known
};

struct SortedAsset {
  std::string path;           // as the scene names it
  // Where it is, or was looked for, on this machine; for one whose case
  // differs, the file that is there.
  std::string file;
  AssetKind kind;
  // A missing asset that is there but cannot be used: what is wrong with
  // it ("is a FIFO"); empty when nothing is there.
  std::string why = {};
};

struct AssetReport {
  std::vector<SortedAsset> assets; // in the order given
  std::size_t count(AssetKind kind) const;
  // The assets the farm will not find: all but the uploaded and remapped.
  std::size_t not_for_the_farm() const {
    return count(AssetKind::LEFT_BEHIND) + count(AssetKind::MISSING) +
           count(AssetKind::CASE_DIFFERS) + count(AssetKind::UNMAPPED);
  }
  // {"uploaded", "remapped", "left_behind", "missing", "case_differs",
  // "unmapped"}: the counts of each kind.
  Json counts() const;
};

// The scan's assets: its result's "asset_files", each taken against the
// scene's folder and, for one first met in an included file, then against
// that file's folder; then the included files themselves.
std::vector<SceneAsset> scene_assets(const SceneScan& scan,
                                     const std::filesystem::path& scene_folder);

// `assets` with each whose file name holds a tile or frame token (see
// TileTokenName) replaced by the files it stands for, in name order: each
// named as the scene names it with the token replaced, taken against the
// first of its folders that holds a matching file. One that matches no file
// stays, marked no_token_match; one on another system's drive or share, and
// one that names a file as it stands, stay as they are. Each folder is
// listed once, in `listings`, which sort_assets may take on.
std::vector<SceneAsset> expand_tile_tokens(std::vector<SceneAsset> assets,
                                           FolderListings& listings);

// The drive ("D:") or share ("//server/share") that begins `path` (an asset
// path, "/"-separated) when it names a file on another system; else empty.
std::string_view foreign_root(std::string_view path);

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
// `settings` covers its folder, else unmapped when it lies on another
// system's drive or share, else missing when its token matches no file,
// else left behind when its file is a regular file, else case differs when
// a regular file is there under another letter case (see
// FolderListings::other_case, against each of its folders in turn), else
// missing (nothing there, or something that is no regular file, or an
// unreadable one whatever its path), with what is wrong with it.
// `listings`, when given, holds the folders listed so far (by
// expand_tile_tokens), each listed once in all.
AssetReport sort_assets(const std::vector<SceneAsset>& assets,
                        const std::unordered_set<std::string>& uploaded, const Json& settings,
                        FolderListings* listings = nullptr);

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
