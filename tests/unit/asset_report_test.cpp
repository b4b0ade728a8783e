#include "quillbarrow/cli/submit/asset_report.hpp"
#include "quillbarrow/cli/submit/report.hpp"
#include "quillbarrow/text/text.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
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

// Assets that are there but are no regular file are missing, each told as
// what it is; an included file that is there but could not be read says so,
// and why when the scan knows.
TEST(AssetReport, EntriesThatAreNoRegularFileAreToldAsWhatTheyAre) {
  test::TempDir dir;
  const fs::path job = dir.path() / "job";
  touch(job / "inc.vrscene");
  touch(job / "locked.vrscene");
  fs::create_directory(job / "sub");
  ASSERT_EQ(::mkfifo((job / "pipe").c_str(), 0600), 0);
  fs::create_symlink(job / "nowhere", job / "dangling.png");
  const std::vector<SceneAsset> assets = {{"pipe", {job.string()}},
                                          {"sub", {job.string()}},
                                          {"dangling.png", {job.string()}},
                                          {"/dev/null", {job.string()}},
                                          {"gone.png", {job.string()}},
                                          {"inc.vrscene", {job.string()}, true},
                                          {"locked.vrscene", {job.string()}, true, EACCES},
                                          {"gone.vrscene", {job.string()}, true}};
  const AssetReport report = sort_assets(assets, {}, Json::object());
  std::ostringstream out;
  print_asset_report(report, job, true, out);
  const std::string tail = "; correct the path in the scene or add a path mapping for its folder)";
  const std::string j = job.string();
  EXPECT_EQ(out.str(), "Scene assets: 0 uploaded, 0 remapped, 0 left behind, 8 missing\n"
                       "Missing: pipe (" + j + "/pipe is a FIFO" + tail + "\n" +
                       "Missing: sub (" + j + "/sub is a folder" + tail + "\n" +
                       "Missing: dangling.png (" + j +
                       "/dangling.png is a link to something that does not exist" + tail + "\n" +
                       "Missing: /dev/null (/dev/null is a device" + tail + "\n" +
                       "Missing: gone.png (not found at " + j + "/gone.png" + tail + "\n" +
                       "Missing: inc.vrscene (" + j + "/inc.vrscene is there but could not be read" +
                       tail + "\n" + "Missing: locked.vrscene (" + j +
                       "/locked.vrscene is there but could not be read: Permission denied" + tail +
                       "\n" + "Missing: gone.vrscene (not found at " + j +
                       "/gone.vrscene" + tail + "\n");
  // The included file is a regular file all the same, which the agent may read.
  EXPECT_EQ(assets_below(assets, job),
            (std::vector<std::string>{"inc.vrscene", "locked.vrscene"}));
}

// A linked folder is never followed out of the job folder: its assets are
// not uploaded, and the report says why instead of advising an option that
// cannot upload them either.
TEST(AssetReport, AnAssetBelowALinkedFolderStaysBehindAndIsToldSo) {
  test::TempDir dir;
  const fs::path job = dir.path() / "job";
  touch(dir.path() / "private/key.png");
  touch(job / "tex/own.png");
  fs::create_directory_symlink("../private", job / "textures");
  fs::create_directory_symlink("../../private", job / "tex" / "deep");
  const std::vector<SceneAsset> assets = {{"textures/key.png", {job.string()}},
                                          {"tex/deep/key.png", {job.string()}},
                                          {"tex/own.png", {job.string()}},
                                          {"./tex/own.png", {job.string()}},
                                          {"tex/../tex/own.png", {job.string()}}};
  EXPECT_EQ(assets_below(assets, job), (std::vector<std::string>{"tex/own.png"}));

  const AssetReport report = sort_assets(assets, {(job / "tex/own.png").string()}, Json::object());
  std::ostringstream out;
  print_asset_report(report, job, true, out);
  EXPECT_EQ(out.str(),
            "Scene assets: 3 uploaded, 0 remapped, 2 left behind, 0 missing\n"
            "Left behind: textures/key.png (its folder textures is a link, which uploads do not "
            "follow; copy it below the job folder or add a path mapping for its folder)\n"
            "Left behind: tex/deep/key.png (its folder tex/deep is a link, which uploads do not "
            "follow; copy it below the job folder or add a path mapping for its folder)\n");
}

} // namespace
} // namespace quillbarrow::cli
