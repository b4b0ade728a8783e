#pragma once
// A simulation job's inputs in the asset report: each input as an asset,
// sorted as a scene's assets are, except that the farm receives nothing
// from outside the job folder and no path mapping applies.

#include "quillbarrow/cli/submit/asset_report.hpp"
#include "quillbarrow/cli/submit/sim/job_inputs.hpp"

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace quillbarrow::cli {

// The inputs as assets of the report, in order.
std::vector<SceneAsset> job_input_assets(const JobInputs& inputs);

// Sorts `assets` as sort_assets does without path mappings (each folder
// listed once through `listings`), then makes a file that lies outside
// `job_folder`, or on another system's drive or share, missing, with that
// reason: no path mapping reaches a job's inputs.
AssetReport sort_job_inputs(const std::vector<SceneAsset>& assets,
                            const std::unordered_set<std::string>& uploaded,
                            const std::filesystem::path& job_folder, FolderListings& listings);

} // namespace quillbarrow::cli
