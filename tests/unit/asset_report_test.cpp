/*
 * Exercises the scene-asset checks of a submission. sort_assets puts each asset into one AssetKind
 * from its path, its search folders, the files to upload and the settings' path mappings.
 * expand_tile_tokens turns UDIM, UVTILE and # patterns into one asset per matching file, and
 * assets_below lists what lies inside the job folder. print_asset_report and print_job_input_notes
 * write the text the user sees. Most tests build a real tree in a TempDir, so links, FIFOs and
 * letter case behave as the file system makes them.
 */
#include "quillbarrow/cli/submit/asset_report.hpp"
#include "quillbarrow/cli/submit/report.hpp"
#include "quillbarrow/cli/submit/tile_tokens.hpp"
#include "quillbarrow/text/text.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace quillbarrow::cli {
namespace {

namespace fs = std::filesystem;

// Splits with getline on '\n', so a trailing newline adds no empty last line and the count equals
// the printed lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(AssetReport, SortsEachAssetIntoOneKind) {
  test::TempDir dir;
  const fs::path job = dir.path() / "job";
  test::touch(job / "in.png");
  test::touch(job / "sub/left.png");
  test::touch(job / "inc/near.png");
  test::touch(dir.path() / "outside.png");
  // The key ends in a backslash, as in a Windows path. "Z:/tex/a.png" below, written with a
  // forward slash, still falls under it. "z:/..." does not, since a mapping's prefix keeps its
  // letter case.
  const Json settings = Json::parse(R"({"path_mappings": {"Z:\\": "/data"}})");
  struct Case {
    SceneAsset asset;
    AssetKind kind;
  };
  // Each SceneAsset holds the path as the scene writes it and the folders it is looked up in, in
  // order. The case marked unreadable sets the third field, which makes it missing even though the
  // same file is on the upload list.
  const std::vector<Case> cases = {
      {{"in.png", {job}}, AssetKind::UPLOADED},
      {{"Z:/tex/a.png", {job}}, AssetKind::REMAPPED},
      {{"z:/tex/a.png", {job}}, AssetKind::UNMAPPED}, // prefixes keep their case
      {{"sub/left.png", {job}}, AssetKind::LEFT_BEHIND},
      {{(dir.path() / "outside.png").string(), {job}}, AssetKind::LEFT_BEHIND},
      {{"near.png", {job, job / "inc"}}, AssetKind::LEFT_BEHIND}, // the second folder
      {{"gone.png", {job, job / "inc"}}, AssetKind::MISSING},
      {{(job / "in.png").string(), {}, true}, AssetKind::MISSING}, // unreadable
  };
  std::vector<SceneAsset> assets;
  for (const Case& c : cases)
    assets.push_back(c.asset);
  // The second argument lists the files to upload. An asset whose resolved file is on it counts as
  // uploaded. One that exists but is not on it is left behind, whether it lies inside the job
  // folder or beside it like outside.png.
  const AssetReport report = sort_assets(assets, {(job / "in.png").string()}, settings);
  ASSERT_EQ(report.assets.size(), cases.size());
  // The report keeps the input order with one entry per asset, so index i answers case i.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(report.assets[i].kind, cases[i].kind) << cases[i].asset.path;
  // near.png is not directly in job, so the lookup falls through to the second folder and records
  // where it found the file.
  EXPECT_EQ(report.assets[5].file, (job / "inc" / "near.png").string());
  // Paths come back relative to the job folder and in input order, with near.png under its real
  // place inc/. outside.png lies outside job, and the absolute spelling of in.png adds no second
  // entry.
  EXPECT_EQ(assets_below(assets, job),
            (std::vector<std::string>{"in.png", "sub/left.png", "inc/near.png"}));
}

TEST(AssetReport, ListsTenOfEachKindThenHowManyMore) {
  AssetReport report;
  // Twelve missing assets against one left behind: each kind shows at most ten entries, then one
  // line counting the rest.
  for (int i = 0; i < 12; ++i)
    report.assets.push_back({concat({"m", std::to_string(i), ".png"}),
                             concat({"/nowhere/m", std::to_string(i), ".png"}), AssetKind::MISSING});
  // This asset is pushed last yet printed before the missing ones, because the kinds print in a
  // fixed order, left behind before missing, and not in input order.
  report.assets.push_back({".hidden/h.png", "/job/.hidden/h.png", AssetKind::LEFT_BEHIND});
  std::ostringstream out;
  print_asset_report(report, "/job", true, out);
  std::istringstream in(out.str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  // 13 lines: the summary, one left-behind line, ten missing lines (m0 to m9) and "and 2 more".
  ASSERT_EQ(lines.size(), 13u) << out.str();
  // With no case-differs or unmapped assets, the summary names only these four kinds.
  EXPECT_EQ(lines[0], "Scene assets: 0 uploaded, 0 remapped, 1 left behind, 12 missing");
  EXPECT_EQ(lines[1], "Left behind: .hidden/h.png (pass --upload-scene-assets)");
  // A missing line names the place where the file was looked for, which is the entry's second
  // field, /nowhere/m0.png.
  EXPECT_EQ(lines[2],
            "Missing: m0.png (not found at /nowhere/m0.png; correct the path in the scene or "
            "add a path mapping for its folder)");
  EXPECT_EQ(lines[12], "and 2 more");
}

// A job's notes are listed like the report's kinds, control characters
// escaped.
TEST(AssetReport, ListsTenJobInputNotesThenHowManyMore) {
  std::vector<std::string> notes;
  // Each note ends in an ESC byte, which must not reach the terminal raw.
  for (int i = 0; i < 12; ++i) notes.push_back(concat({"Note: n", std::to_string(i), "\x1b"}));
  std::ostringstream out;
  print_job_input_notes(notes, out);
  const std::vector<std::string> lines = lines_of(out.str());
  // Ten notes and the "and 2 more" line: notes get no summary line of their own.
  ASSERT_EQ(lines.size(), 11u) << out.str();
  EXPECT_EQ(lines[0], escape_control("Note: n0\x1b"));
  // The escaped form differs from the raw text, so the check above cannot pass with the byte left
  // as it is.
  EXPECT_NE(lines[0], "Note: n0\x1b");
  EXPECT_EQ(lines[10], "and 2 more");
}

// Assets that are there but are no regular file are missing, each told as
// what it is; an included file that is there but could not be read says so,
// and why when the scan knows.
TEST(AssetReport, EntriesThatAreNoRegularFileAreToldAsWhatTheyAre) {
  test::TempDir dir;
  const fs::path job = dir.path() / "job";
  test::touch(job / "inc.vrscene");
  test::touch(job / "locked.vrscene");
  fs::create_directory(job / "sub");
  // A FIFO, a folder, a dangling link and /dev/null are each there but none is a regular file, and
  // each gets its own wording.
  ASSERT_EQ(::mkfifo((job / "pipe").c_str(), 0600), 0);
  // The link's target, job/nowhere, is never made, so the link dangles.
  fs::create_symlink(job / "nowhere", job / "dangling.png");
  // A true third field marks an included file the scan could not read. With no error number the
  // report says only that; EACCES in the fifth field adds its strerror text, Permission denied.
  // gone.vrscene is marked too but absent, so it is reported as not found.
  const std::vector<SceneAsset> assets = {{"pipe", {job.string()}},
                                          {"sub", {job.string()}},
                                          {"dangling.png", {job.string()}},
                                          {"/dev/null", {job.string()}},
                                          {"gone.png", {job.string()}},
                                          {"inc.vrscene", {job.string()}, true},
                                          {"locked.vrscene", {job.string()}, true, false, EACCES},
                                          {"gone.vrscene", {job.string()}, true}};
  // There are no files to upload and no mappings, so nothing can be uploaded or remapped, and all
  // eight assets come out missing.
  const AssetReport report = sort_assets(assets, {}, Json::object());
  std::ostringstream out;
  print_asset_report(report, job, true, out);
  // Every missing line ends in the same advice, and the reason before it names the full path under
  // the job folder.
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
  test::touch(dir.path() / "private/key.png");
  test::touch(job / "tex/own.png");
  // A relative link inside job points out of it to the private folder. The second link, one level
  // deeper, reaches the same folder through "../..".
  fs::create_directory_symlink("../private", job / "textures");
  fs::create_directory_symlink("../../private", job / "tex" / "deep");
  const std::vector<SceneAsset> assets = {{"textures/key.png", {job.string()}},
                                          {"tex/deep/key.png", {job.string()}},
                                          {"tex/own.png", {job.string()}},
                                          {"./tex/own.png", {job.string()}},
                                          {"tex/../tex/own.png", {job.string()}}};
  // Both assets under linked folders are dropped. The three spellings of own.png, with "./" and
  // "..", collapse into one normalized path.
  EXPECT_EQ(assets_below(assets, job), (std::vector<std::string>{"tex/own.png"}));

  // The file is on the upload list under one spelling, yet all three spellings count as uploaded:
  // 3 uploaded, while the two assets under links are left behind.
  const AssetReport report = sort_assets(assets, {(job / "tex/own.png").string()}, Json::object());
  std::ostringstream out;
  print_asset_report(report, job, true, out);
  // Uploaded assets are only counted. Each left-behind line names the linked folder, up to the
  // link itself, and advises copying or a mapping rather than --upload-scene-assets.
  EXPECT_EQ(out.str(),
            "Scene assets: 3 uploaded, 0 remapped, 2 left behind, 0 missing\n"
            "Left behind: textures/key.png (its folder textures is a link, which uploads do not "
            "follow; copy it below the job folder or add a path mapping for its folder)\n"
            "Left behind: tex/deep/key.png (its folder tex/deep is a link, which uploads do not "
            "follow; copy it below the job folder or add a path mapping for its folder)\n");
}

TEST(TileTokenName, MatchesTheNamesItsTokensStandFor) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // UDIM takes exactly four digits, from 1001 up. UVTILE takes u and v counted from 1, without
  // leading zeros. A run of # takes at least that many digits, zero-padded only up to its width. A
  // token matches in any letter case, while the rest of the name must match exactly.
  const std::vector<Case> cases = {
      {"skin.<UDIM>.exr", "skin.1001.exr", true},
      {"skin.<udim>.exr", "skin.1042.exr", true}, // the token in any letter case
      {"skin.<UDIM>.exr", "skin.1000.exr", false},
      {"skin.<UDIM>.exr", "skin.10010.exr", false},
      {"skin.<UDIM>.exr", "Skin.1001.exr", false}, // the rest keeps its case
      {"a.<UVTILE>.png", "a.u1_v1.png", true},
      {"a.<UvTile>.png", "a.u12_v3.png", true},
      {"a.<UVTILE>.png", "a.u0_v1.png", false}, // counted from 1
      {"a.<UVTILE>.png", "a.u01_v1.png", false},
      {"a.<UVTILE>.png", "a.u1v1.png", false},
      {"smoke.####.vdb", "smoke.0007.vdb", true},    // that many digits, zero-padded
      {"smoke.####.vdb", "smoke.12345.vdb", true},   // or more
      {"smoke.####.vdb", "smoke.007.vdb", false},    // never fewer
      {"smoke.####.vdb", "smoke.01234.vdb", false},  // nor padded past the width
      {"smoke.####.vdb", "smoke.000a.vdb", false},
      {"f#.<UDIM>.exr", "f3.1001.exr", true},
  };
  for (const Case& c : cases) {
    const std::optional<TileTokenName> pattern = TileTokenName::read(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.name), c.matches) << c.pattern << " " << c.name;
  }
  // An unclosed "<UDIM" holds no token, and read gives no pattern for it.
  EXPECT_FALSE(TileTokenName::read("plain<UDIM.exr"));
}

// Each file a token stands for is an asset of its own, in the report and
// in the upload; a token that matches nothing is one missing asset.
TEST(AssetReport, TileAndFrameTokensStandForTheFilesThatMatch) {
  test::TempDir dir;
  const fs::path job = dir.path() / "job";
  for (const char* file : {"tex/skin.1001.exr", "tex/skin.1002.exr", "tex/skin.0999.exr",
                           "inc/tex/bump.u1_v1.png", "inc/tex/bump.u2_v1.png", "sim/smoke.0001.vdb",
                           "sim/smoke.10000.vdb", "sim/smoke.001.vdb", "parts/take#1.vrscene"})
    test::touch(job / file);
  // The bump tiles exist only under the second folder. The last asset names a file that exists
  // with a # in it, so it is taken as it stands and not as a frame pattern.
  const std::vector<SceneAsset> assets = {
      {"tex/skin.<udim>.exr", {job.string()}},
      {"tex/bump.<UVTILE>.png", {job.string(), (job / "inc").string()}}, // the second folder
      {(job / "sim/smoke.####.vdb").string(), {job.string()}},
      {"tex/skin.<UDIM>.tif", {job.string()}},
      {"tex/plain.png", {job.string()}},
      {(job / "parts/take#1.vrscene").string(), {job.string()}}}; // a file as it stands
  FolderListings listings;
  // Each pattern becomes its matching files, each keeping the pattern's own spelling of the
  // folder, relative or absolute. skin.0999.exr and smoke.001.vdb are left out.
  const std::vector<SceneAsset> expanded = expand_tile_tokens(assets, listings);
  std::vector<std::string> paths;
  for (const SceneAsset& asset : expanded)
    paths.push_back(asset.path);
  const std::string sim = (job / "sim").string();
  EXPECT_EQ(paths, (std::vector<std::string>{"tex/skin.1001.exr", "tex/skin.1002.exr",
                                             "tex/bump.u1_v1.png", "tex/bump.u2_v1.png",
                                             sim + "/smoke.0001.vdb", sim + "/smoke.10000.vdb",
                                             "tex/skin.<UDIM>.tif", "tex/plain.png",
                                             (job / "parts/take#1.vrscene").string()}));
  // The .tif pattern matches no file, so it stays as one asset flagged no_token_match. plain.png
  // has no token and is not flagged, though it is missing too.
  EXPECT_TRUE(expanded[6].no_token_match);
  EXPECT_FALSE(expanded[7].no_token_match);
  // assets_below gives the place each file was found, so the bump tiles appear under inc/ and the
  // smoke frames appear relative to job.
  EXPECT_EQ(assets_below(expanded, job),
            (std::vector<std::string>{"tex/skin.1001.exr", "tex/skin.1002.exr",
                                      "inc/tex/bump.u1_v1.png", "inc/tex/bump.u2_v1.png",
                                      "sim/smoke.0001.vdb", "sim/smoke.10000.vdb",
                                      "parts/take#1.vrscene"}));

  // The same FolderListings object goes to both expand_tile_tokens and sort_assets.
  const AssetReport report = sort_assets(expanded, {}, Json::object(), &listings);
  std::ostringstream out;
  print_asset_report(report, job, true, out);
  const std::string j = job.string();
  EXPECT_NE(out.str().find("\nMissing: tex/skin.<UDIM>.tif (" + j +
                           "/tex/skin.<UDIM>.tif matches no file by its tile or frame token; "
                           "correct the path in the scene or add a path mapping for its folder)\n"),
            std::string::npos)
      << out.str();
  // 7 left behind: two skin tiles, two bump tiles, two smoke frames and take#1.vrscene. 2 missing:
  // the .tif pattern and plain.png.
  EXPECT_EQ(report.count(AssetKind::LEFT_BEHIND), 7u);
  EXPECT_EQ(report.count(AssetKind::MISSING), 2u);
}

// A file there only under another letter case names the file that is;
// one there as named never does. Paths of another system's drive or share
// are unmapped unless a path mapping covers them.
TEST(AssetReport, CaseDiffersAndUnmappedAreKindsOfTheirOwn) {
  test::TempDir dir;
  const fs::path job = dir.path() / "job";
  test::touch(job / "Tex/wood.png");
  test::touch(job / "tex/WOOD.png");
  test::touch(job / "maps/stone.png");
  test::touch(job / "inc/maps/Bark.png");
  // The keys are backslash paths, E:\assets and \\nas\lib, and the forward-slash paths below fall
  // under them.
  const Json settings =
      Json::parse(R"({"path_mappings": {"E:\\assets": "/e", "\\\\nas\\lib": "/lib"}})");
  const std::string j = job.string();
  struct Case {
    SceneAsset asset;
    AssetKind kind;
    std::string file; // where it is, for a case that differs
  };
  // A file that exists only under another letter case is case differs and records the file that is
  // there, even when the difference is in a folder name or the file is in the second search
  // folder. An exact name wins, though Tex/wood.png also differs only in case. D: and
  // //server/share have no mapping, and E:/other lies outside E:\assets.
  const std::vector<Case> cases = {
      {{"tex/Wood.PNG", {j}}, AssetKind::CASE_DIFFERS, j + "/tex/WOOD.png"},
      {{"tex/WOOD.png", {j}}, AssetKind::LEFT_BEHIND, ""}, // there as named
      {{j + "/MAPS/Stone.png", {}}, AssetKind::CASE_DIFFERS, j + "/maps/stone.png"},
      {{"maps/bark.png", {j, j + "/inc"}}, AssetKind::CASE_DIFFERS, j + "/inc/maps/Bark.png"},
      {{"maps/gone.png", {j}}, AssetKind::MISSING, ""},
      {{"D:/assets/rock.png", {j}}, AssetKind::UNMAPPED, ""},
      {{"//server/share/rock.png", {j}}, AssetKind::UNMAPPED, ""},
      {{"E:/assets/rock.png", {j}}, AssetKind::REMAPPED, ""},
      {{"E:/other/rock.png", {j}}, AssetKind::UNMAPPED, ""},
      {{"//nas/lib/rock.png", {j}}, AssetKind::REMAPPED, ""},
  };
  std::vector<SceneAsset> assets;
  for (const Case& c : cases)
    assets.push_back(c.asset);
  const AssetReport report = sort_assets(assets, {}, settings);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(report.assets[i].kind, cases[i].kind) << cases[i].asset.path;
    if (!cases[i].file.empty()) {
      EXPECT_EQ(report.assets[i].file, cases[i].file) << cases[i].asset.path;
    }
  }
  // counts() gives one key per kind, all six present even at zero, as uploaded is here.
  EXPECT_EQ(report.counts(), Json::parse(R"({"uploaded": 0, "remapped": 2, "left_behind": 1,
      "missing": 1, "case_differs": 3, "unmapped": 3})"));

  std::ostringstream out;
  print_asset_report(report, job, true, out);
  const std::vector<std::string> lines = lines_of(out.str());
  // 9 lines: the summary, one line each for left behind and missing, three case-differs lines and
  // three unmapped lines. The two remapped assets get no line.
  ASSERT_EQ(lines.size(), 9u) << out.str();
  EXPECT_EQ(lines[0], "Scene assets: 0 uploaded, 2 remapped, 1 left behind, 1 missing, "
                      "3 case differs, 3 unmapped");
  EXPECT_EQ(lines[3], "Case differs: tex/Wood.PNG (only " + j +
                          "/tex/WOOD.png is there; Linux workers match letter case, so correct "
                          "the name in the scene or rename the file)");
  // The mapping advice names foreign_root of the path: the drive D: here, and //server/share
  // below.
  EXPECT_EQ(lines[6], "Unmapped: D:/assets/rock.png (a path of another system; add a path mapping "
                      "for D: to \"path_mappings\" in a settings file (quillbarrow-cli config show "
                      "lists them))");
  EXPECT_EQ(lines[7], "Unmapped: //server/share/rock.png (a path of another system; add a path "
                      "mapping for //server/share to \"path_mappings\" in a settings file "
                      "(quillbarrow-cli config show lists them))");
  // Only the first 30 characters are checked: "Unmapped: " (10), the path (17) and " (a" (3).
  EXPECT_EQ(lines[8].substr(0, 30), "Unmapped: E:/other/rock.png (a");
}

TEST(AssetReport, ForeignRootIsTheDriveOrShare) {
  // A root is a drive letter with its colon when a slash follows, its case kept, or //host/share
  // with both parts present. A single part, an empty host, a drive with no slash or a drive later
  // in the path gives none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"D:/x.png", "D:"},           {"d:/a/b.png", "d:"},     {"//srv/share/x", "//srv/share"},
      {"//srv/share/a/b", "//srv/share"}, {"//srv/x", ""},    {"///x/y/z", ""},
      {"D:x.png", ""},              {"/d/x.png", ""},         {"tex/D:/x", ""}};
  for (const auto& [path, root] : cases)
    EXPECT_EQ(foreign_root(path), root) << path;
}

} // namespace
} // namespace quillbarrow::cli
