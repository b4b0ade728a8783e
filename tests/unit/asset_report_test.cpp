#include "quillbarrow/cli/submit/asset_report.hpp"
#include "quillbarrow/cli/submit/report.hpp"
#include "quillbarrow/text/text.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace quillbarrow::cli {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(AssetReport, SortsEachAssetIntoOneKind) {
  test::TempDir dir;
  const fs::path job = dir.path() / "job";
  touch(job / "in.png");
  touch(job / "sub/left.png");
  touch(job / "inc/near.png");
  touch(dir.path() / "outside.png");
  const Json settings = Json::parse(R"({"path_mappings": {"Z:\\": "/data"}})");
  struct Case {
    SceneAsset asset;
    AssetKind kind;
  };
  const std::vector<Case> cases = {
      {{"in.png", {job}}, AssetKind::UPLOADED},
      {{"Z:/tex/a.png", {job}}, AssetKind::REMAPPED},
      {{"z:/tex/a.png", {job}}, AssetKind::MISSING}, // prefixes keep their case
      {{"sub/left.png", {job}}, AssetKind::LEFT_BEHIND},
      {{(dir.path() / "outside.png").string(), {job}}, AssetKind::LEFT_BEHIND},
      {{"near.png", {job, job / "inc"}}, AssetKind::LEFT_BEHIND}, // the second folder
      {{"gone.png", {job, job / "inc"}}, AssetKind::MISSING},
      {{(job / "in.png").string(), {}, true}, AssetKind::MISSING}, // unreadable
  };
  std::vector<SceneAsset> assets;
  for (const Case& c : cases)
    assets.push_back(c.asset);
  const AssetReport report = sort_assets(assets, {(job / "in.png").string()}, settings);
  ASSERT_EQ(report.assets.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(report.assets[i].kind, cases[i].kind) << cases[i].asset.path;
  EXPECT_EQ(report.assets[5].file, (job / "inc" / "near.png").string());
  EXPECT_EQ(assets_below(assets, job),
            (std::vector<std::string>{"in.png", "sub/left.png", "inc/near.png"}));
}

TEST(AssetReport, ListsTenOfEachKindThenHowManyMore) {
  AssetReport report;
  for (int i = 0; i < 12; ++i)
    report.assets.push_back({concat({"m", std::to_string(i), ".png"}),
                             concat({"/nowhere/m", std::to_string(i), ".png"}), AssetKind::MISSING});
  report.assets.push_back({".hidden/h.png", "/job/.hidden/h.png", AssetKind::LEFT_BEHIND});
  std::ostringstream out;
  print_asset_report(report, "/job", true, out);
  std::istringstream in(out.str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 13u) << out.str();
  EXPECT_EQ(lines[0], "Scene assets: 0 uploaded, 0 remapped, 1 left behind, 12 missing");
  EXPECT_EQ(lines[1], "Left behind: .hidden/h.png (pass --upload-scene-assets)");
  EXPECT_EQ(lines[2],
            "Missing: m0.png (not found at /nowhere/m0.png; correct the path in the scene or "
            "add a path mapping for its folder)");
  EXPECT_EQ(lines[12], "and 2 more");
}

} // namespace
} // namespace quillbarrow::cli
