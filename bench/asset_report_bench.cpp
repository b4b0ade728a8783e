// Speed of the asset report of a scene that names 100,000 assets in 1,000
// folders below the job folder, each named twice (once with a "./" in
// front): --upload-scene-assets' list of assets below the job folder, each
// once, and the sorting of every asset into its kind.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "quillbarrow/cli/submit/asset_report.hpp"

namespace {
namespace fs = std::filesystem;

constexpr int FOLDER_COUNT = 1000;
constexpr int FILES_PER_FOLDER = 100;

// The job folder and the scene's assets, made on first use and removed when
// the program ends.
class SceneAssets {
 public:
  SceneAssets() {
    std::string pattern = (fs::temp_directory_path() / "qb-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder");
    job_ = fs::path(pattern) / "job";
    for (int folder = 0; folder < FOLDER_COUNT; ++folder) {
      const std::string name = "tex" + std::to_string(folder);
      fs::create_directories(job_ / name);
      for (int file = 0; file < FILES_PER_FOLDER; ++file) {
        const std::string relative = name + "/t" + std::to_string(file) + ".png";
        std::ofstream(job_ / relative) << "x";
        assets_.push_back({relative, {job_.string()}});
        assets_.push_back({"./" + relative, {job_.string()}});
      }
    }
  }
  SceneAssets(const SceneAssets&) = delete;
  SceneAssets& operator=(const SceneAssets&) = delete;
  ~SceneAssets() {
    std::error_code ignored;
    fs::remove_all(job_.parent_path(), ignored);
  }

  const fs::path& job() const { return job_; }
  const std::vector<quillbarrow::cli::SceneAsset>& assets() const { return assets_; }

 private:
  fs::path job_;
  std::vector<quillbarrow::cli::SceneAsset> assets_;
};

const SceneAssets& scene() {
  static const SceneAssets instance;
  return instance;
}

void BM_AssetsBelow(benchmark::State& state) {
  scene();  // made before the timing starts
  for (auto _ : state) {
    const std::vector<std::string> below = quillbarrow::cli::assets_below(scene().assets(), scene().job());
    if (below.size() != FOLDER_COUNT * FILES_PER_FOLDER) {
      state.SkipWithError("assets missing or repeated");
      return;
    }
  }
}
BENCHMARK(BM_AssetsBelow)->Unit(benchmark::kMillisecond);

void BM_SortAssets(benchmark::State& state) {
  std::unordered_set<std::string> uploaded;
  for (const std::string& relative : quillbarrow::cli::assets_below(scene().assets(), scene().job()))
    uploaded.insert((scene().job() / relative).string());
  for (auto _ : state) {
    const quillbarrow::cli::AssetReport report =
        quillbarrow::cli::sort_assets(scene().assets(), uploaded, quillbarrow::Json::object());
    if (report.count(quillbarrow::cli::AssetKind::UPLOADED) != scene().assets().size()) {
      state.SkipWithError("assets not uploaded");
      return;
    }
  }
}
BENCHMARK(BM_SortAssets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
