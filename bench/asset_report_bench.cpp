// Speed of the asset report of a scene that names 100,000 assets in 1,000
// folders below the job folder, each named twice (once with a "./" in
// front): --upload-scene-assets' list of assets below the job folder, each
// once, and the sorting of every asset into its kind. Then the whole report
// (tokens expanded, the list of assets below the job folder, the sorting
// and the printing) of four scenes: 0 names those 100,000 assets once
// each; 1 a tile set of 1,000 tiles; 2 a frame run of 1,000 frames, a name
// in another letter case and a token that matches nothing, in a folder of
// 100,000 files; 3 a frame run that every file of that folder matches.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "quillbarrow/cli/submit/asset_report.hpp"
#include "quillbarrow/cli/submit/report.hpp"

namespace {
namespace fs = std::filesystem;

constexpr int FOLDER_COUNT = 1000;
constexpr int FILES_PER_FOLDER = 100;
constexpr int TILE_COUNT = 1000;
constexpr int BIG_FOLDER_FILES = 100000;
constexpr int FRAME_RUN = 1000;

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
        named_once_.push_back({relative, {job_.string()}});
      }
    }
    fs::create_directories(job_ / "tiles");
    for (int tile = 1001; tile < 1001 + TILE_COUNT; ++tile)
      std::ofstream(job_ / "tiles" / ("skin." + std::to_string(tile) + ".exr")) << "x";
    tile_set_.push_back({"tiles/skin.<UDIM>.exr", {job_.string()}});
    fs::create_directories(job_ / "frames");
    for (int frame = 0; frame < BIG_FOLDER_FILES; ++frame) {
      std::string number = std::to_string(frame);
      number.insert(0, 6 - number.size(), '0');
      // The first 1,000 are also a run of four digits.
      const std::string name = frame < FRAME_RUN ? "f.s" + number.substr(2) : "f." + number;
      std::ofstream(job_ / "frames" / (name + ".exr")) << "x";
    }
    big_folder_ = {{"frames/f.s####.exr", {job_.string()}},
                   {"frames/F.001000.EXR", {job_.string()}},
                   {"frames/gone.<UDIM>.exr", {job_.string()}}};
    whole_folder_ = {{"frames/f.######.exr", {job_.string()}},
                     {"frames/f.s####.exr", {job_.string()}}};
  }
  SceneAssets(const SceneAssets&) = delete;
  SceneAssets& operator=(const SceneAssets&) = delete;
  ~SceneAssets() {
    std::error_code ignored;
    fs::remove_all(job_.parent_path(), ignored);
  }

  const fs::path& job() const { return job_; }
  const std::vector<quillbarrow::cli::SceneAsset>& assets() const { return assets_; }
  // The four scenes of the whole report.
  const std::vector<quillbarrow::cli::SceneAsset>& scene(int which) const {
    const std::vector<quillbarrow::cli::SceneAsset>* scenes[] = {&named_once_, &tile_set_,
                                                                &big_folder_, &whole_folder_};
    return *scenes[which];
  }

 private:
  fs::path job_;
  std::vector<quillbarrow::cli::SceneAsset> assets_;
  std::vector<quillbarrow::cli::SceneAsset> named_once_;
  std::vector<quillbarrow::cli::SceneAsset> tile_set_;
  std::vector<quillbarrow::cli::SceneAsset> big_folder_;
  std::vector<quillbarrow::cli::SceneAsset> whole_folder_;
};

// Takes what is written and keeps none of it.
class Discard : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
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

// The whole report of one of the four scenes, as a submission with
// --upload-scene-assets makes it: the assets it uploads are found uploaded.
void BM_WholeReport(benchmark::State& state) {
  namespace cli = quillbarrow::cli;
  const std::vector<cli::SceneAsset>& named = scene().scene(static_cast<int>(state.range(0)));
  const std::size_t expected[] = {FOLDER_COUNT * FILES_PER_FOLDER, TILE_COUNT, FRAME_RUN,
                                 BIG_FOLDER_FILES};
  const std::string job = scene().job().string();
  Discard discard;
  std::ostream out(&discard);
  for (auto _ : state) {
    quillbarrow::FolderListings listings;
    const std::vector<cli::SceneAsset> assets = cli::expand_tile_tokens(named, listings);
    std::unordered_set<std::string> uploaded;
    for (const std::string& relative : cli::assets_below(assets, scene().job()))
      uploaded.insert(job + "/" + relative);
    const cli::AssetReport report =
        cli::sort_assets(assets, uploaded, quillbarrow::Json::object(), &listings);
    cli::print_asset_report(report, scene().job(), true, out);
    if (report.count(cli::AssetKind::UPLOADED) != expected[state.range(0)]) {
      state.SkipWithError("tiles or assets not uploaded");
      return;
    }
  }
}
BENCHMARK(BM_WholeReport)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
