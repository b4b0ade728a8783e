/*
 * Turns each job input into a report asset, in order, carrying its name, its one folder and its
 * unreadable mark. It then sorts the assets as scene assets are sorted, but with an empty settings
 * object, so no path mapping applies.
 */
#include "quillbarrow/cli/submit/sim/input_report.hpp"

#include "quillbarrow/cli/messages.hpp"

namespace quillbarrow::cli {

std::vector<SceneAsset> job_input_assets(const JobInputs& inputs) {
  std::vector<SceneAsset> assets;
  assets.reserve(inputs.inputs.size());
  for (const JobInput& input : inputs.inputs)
    assets.push_back({input.name, {input.folder}, input.unreadable});
  return assets;
}

AssetReport sort_job_inputs(const std::vector<SceneAsset>& assets,
                            const std::unordered_set<std::string>& uploaded,
                            const std::filesystem::path& job_folder, FolderListings& listings) {
  AssetReport report = sort_assets(assets, uploaded, Json::object(), &listings);
  for (SortedAsset& asset : report.assets) {
    if (asset.kind == AssetKind::UNMAPPED) {
      asset.kind = AssetKind::MISSING;
      asset.file = asset.path;
      asset.why = std::string(messages::FOREIGN_JOB_INPUT);
    } else if (asset.kind == AssetKind::LEFT_BEHIND && path_below(asset.file, job_folder).empty()) {
      asset.kind = AssetKind::MISSING;
      asset.why = std::string(messages::OUTSIDE_JOB_FOLDER);
    }
  }
  return report;
}

} // namespace quillbarrow::cli
