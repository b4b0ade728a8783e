/*
 * Runs the scene submission helpers on real files in a temporary folder. scan_scene_file reads a
 * scene and the files it includes, and throws FileError on a missing file or on bytes that are not
 * UTF-8. parse_scene_file turns that scan into a JSON summary, writes it as .parsed-info in the
 * scene's folder and prints a start line and an end line. create_remap_file_paths_xml takes the
 * summary's asset_folders and the path_mappings setting and writes a RemapPaths XML document. Each
 * parse test scans first and hands the scan to parse_scene_file.
 */
#include "quillbarrow/cli/submit/scene_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "quillbarrow/cli/submit/job_file.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/scene/vrscene_parser.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::cli {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

using test::read_file;
using test::write_file;

// The exact summary text when the scene matches no pattern: every key is present in a fixed order,
// the lists are empty, frames is an empty string and every other value is null.
constexpr const char* EMPTY_SUMMARY =
    R"({"asset_files": [], "asset_folders": [], "frame_start": null, "frame_end": null, )"
    R"("frames": "", "output_width": null, "output_height": null, "output_file": null, )"
    R"("output_folder": null})";

TEST(ParseSceneFile, WritesSummaryBesideTheSceneAndReplacesIt) {
  TempDir dir;
  fs::create_directories(dir.path() / "data" / "shots");
  fs::path scene = dir.path() / "data" / "shots" / "a.vrscene";
  // Windows paths with backslashes, a multibyte name, and an unquoted value that has quotes inside
  // it.
  write_file(
      scene,
      "SettingsOutput o {\n  img_width=640;\n  img_height=480;\n  anim_start=1;\n"
      "  anim_end=24;\n  img_file=\"D:\\out\\beauty.exr\";\n}\n"
      "BitmapBuffer b {\n  file=\"Z:\\tex\\caf\xc3\xa9.png\";\n  file=Z:/tex/a \"b\".png;\n}\n");
  std::ostringstream out;
  // Only the first line of progress text is expected here, so the timestamp argument does not show
  // up in the captured output.
  Json result = parse_scene_file(scan_scene_file(scene), scene, "2024-01-01 10:00:00", out);
  EXPECT_EQ(out.str(), "Parsing scene file...\nParsing scene file completed.\n");
  // Backslashes become slashes and asset_files come out sorted. img_file is split into
  // output_folder and output_file, and frames joins start and end as "1 24". The unquoted value
  // keeps only the bytes before its first quote, trailing space included.
  std::string expected =
      R"({"asset_files": ["Z:/tex/a ", "Z:/tex/caf\u00e9.png"], "asset_folders": ["Z:/tex"], )"
      R"("frame_start": 1, "frame_end": 24, "frames": "1 24", "output_width": 640, )"
      R"("output_height": 480, "output_file": "beauty.exr", "output_folder": "D:/out"})";
  fs::path summary = dir.path() / "data" / "shots" / ".parsed-info";
  EXPECT_EQ(read_file(summary), expected);
  EXPECT_EQ(to_json_text(result), expected);

  // Parsing a scene with no matches must replace the earlier summary rather than keep it, so the
  // file now holds EMPTY_SUMMARY.
  write_file(scene, "nothing here\n");
  parse_scene_file(scan_scene_file(scene), scene, "", out);
  EXPECT_EQ(read_file(summary), EMPTY_SUMMARY);
}

TEST(ParseSceneFile, RelativeSceneWritesInTheWorkingFolder) {
  TempDir dir;
  // Puts the previous working folder back in its destructor, so it is restored even when an
  // assertion leaves the test early, and later tests are not run inside a temporary folder that
  // has been deleted.
  struct WorkingFolder {
    fs::path previous = fs::current_path();
    ~WorkingFolder() { fs::current_path(previous); }
  } restore;
  fs::current_path(dir.path());
  write_file("s.vrscene", "x\n");
  std::ostringstream out;
  std::ostringstream progress;
  // With a relative scene path, .parsed-info goes into the working folder, which is the temporary
  // folder here.
  parse_scene_file(scan_scene_file("s.vrscene", &progress), "s.vrscene", "", out);
  EXPECT_EQ(read_file(dir.path() / ".parsed-info"), EMPTY_SUMMARY);
  // A small scene draws no progress bar.
  EXPECT_EQ(progress.str(), "");
}

TEST(ParseSceneFile, LargeSceneDrawsAndClearsAProgressBar) {
  TempDir dir;
  fs::path scene = dir.path() / "large.vrscene";
  write_file(scene, "  anim_start=3;\n");
  // NUL bytes are valid text; the sparse file takes no disk space.
  fs::resize_file(scene, std::uintmax_t{80} << 20);
  std::ostringstream out;
  std::ostringstream progress;
  Json result = parse_scene_file(scan_scene_file(scene, &progress), scene, "", out);
  EXPECT_EQ(result["frames"], "3");
  EXPECT_EQ(out.str(), "Parsing scene file...\nParsing scene file completed.\n");
  std::string bar = progress.str();
  // The bar is redrawn in place with carriage returns only. The drawn text must never contain a
  // line end.
  EXPECT_EQ(bar.find('\n'), std::string::npos);
  EXPECT_NE(bar.find("\rScanning scene file [##############################] 100%  80/80 MiB"),
            std::string::npos);
  // The code cuts off everything from the last CR, then keeps only the part from the CR before
  // that. This last drawn piece must be a CR followed by spaces, at least 60 bytes in all, so the
  // bar has been blanked out.
  std::string last_drawn = bar.substr(0, bar.rfind('\r'));
  last_drawn = last_drawn.substr(last_drawn.rfind('\r'));
  EXPECT_EQ(last_drawn, "\r" + std::string(last_drawn.size() - 1, ' '));
  EXPECT_GE(last_drawn.size(), 60u);
}

TEST(ParseSceneFile, FailedScanWritesNoSummary) {
  TempDir dir;
  fs::path scene = dir.path() / "bad.vrscene";
  // The twenty-digit frame number is larger than any 64-bit integer can hold. The scan succeeds,
  // and parse_scene_file then throws after printing only its start line.
  write_file(scene, "  file=\"a.png\";\n  anim_start=99999999999999999999;\n");
  const SceneScan scan = scan_scene_file(scene);
  std::ostringstream out;
  EXPECT_THROW(parse_scene_file(scan, scene, "", out), FileError);
  EXPECT_EQ(out.str(), "Parsing scene file...\n");
  // Since the failure comes before the summary is written, no .parsed-info may exist afterwards.
  EXPECT_FALSE(fs::exists(dir.path() / ".parsed-info"));
}

TEST(ScanSceneFile, TextFailuresAreTheJobFileChecks) {
  TempDir dir;
  fs::path scene = dir.path() / "bad.vrscene";
  // The offset in the error counts from the start of the file: two spaces (0–1), file= (2–6), the
  // quote (7), then c, a, f (8–10). That puts the stray byte at offset 11.
  write_file(scene, "  file=\"caf\xe9.png\";\n");
  try {
    scan_scene_file(scene);
    FAIL() << "no FileError";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "job file '" + scene.string() + "' is not UTF-8 text (invalid byte at offset 11)");
  }
  fs::path missing = dir.path() / "missing.vrscene";
  try {
    scan_scene_file(missing);
    FAIL() << "no FileError";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot open job file '" + missing.string() + "': No such file or directory");
  }
}

// The one reading of a scene fails exactly as the job-file check does, with
// invalid UTF-8 in the first block, across a block end and in the last byte.
TEST(ScanSceneFile, FailsAsTheJobFileCheck) {
  // Faults are placed around block edges, using the parser's own block size so the cases follow it
  // if it changes.
  const std::size_t block = VRaySceneParser::DEFAULT_BLOCK_SIZE;
  const std::size_t size = 3 * block;
  struct EdgeCase {
    const char* name;
    std::size_t at;
    std::string bytes;
  };
  const EdgeCase cases[] = {
      {"first block", 3, "\xc0\xaf"},
      {"across a block end", block - 1, "\xe2\x28\xa1"},
      {"last byte", size - 1, "\xe2"},
  };
  TempDir dir;
  const fs::path scene = dir.path() / "scene.vrscene";
  for (const EdgeCase& c : cases) {
    std::string content(size, 'x');
    // replace keeps the length when the replacement fits. resize trims the text back to exactly
    // three blocks if the bytes would reach past the end.
    content.replace(c.at, c.bytes.size(), c.bytes);
    content.resize(size);
    write_file(scene, content);
    std::string checked;
    try {
      check_job_file_text(scene);
    } catch (const FileError& error) {
      checked = error.what();
    }
    // This makes sure the job-file check really rejects each case. Otherwise, comparing against an
    // empty message would prove nothing.
    ASSERT_NE(checked, "") << c.name;
    try {
      scan_scene_file(scene);
      ADD_FAILURE() << c.name << ": no FileError";
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()), checked) << c.name;
    }
  }
}

// Textures of included files reach the summary and the remap file in the
// order in which the scan meets them.
TEST(ParseSceneFile, IncludedFilesReachTheSummaryAndTheRemapFile) {
  TempDir dir;
  fs::create_directories(dir.path() / "parts");
  const fs::path scene = dir.path() / "main.vrscene";
  // Included paths resolve against the including scene's folder, and parts/geometry.vrscene shows
  // this for a subfolder.
  write_file(scene,
             "  file=\"Z:\\main\\a.png\";\n#include \"materials.vrscene\"\n"
             "#include \"parts/geometry.vrscene\"\n  file=\"Z:/last/d.png\";\n");
  write_file(dir.path() / "materials.vrscene", "  file=\"Z:/mat/b.png\";\n");
  write_file(dir.path() / "parts" / "geometry.vrscene", "  shader_file=\"Z:/geo/c.osl\";\n");
  std::ostringstream out;
  const Json result = parse_scene_file(scan_scene_file(scene), scene, "", out);
  // asset_files are sorted, while asset_folders keep the order in which the scan meets them: main,
  // then the two includes, then the line after them.
  EXPECT_EQ(read_file(dir.path() / ".parsed-info"),
            R"({"asset_files": ["Z:/geo/c.osl", "Z:/last/d.png", "Z:/main/a.png", )"
            R"("Z:/mat/b.png"], "asset_folders": ["Z:/main", "Z:/mat", "Z:/geo", "Z:/last"], )"
            R"("frame_start": null, "frame_end": null, "frames": "", "output_width": null, )"
            R"("output_height": null, "output_file": null, "output_folder": null})");
  const fs::path remap = dir.path() / "main-1-0.xml";
  // Each folder under Z: yields one item. From uses backslashes, and To swaps Z: for /in.
  EXPECT_TRUE(create_remap_file_paths_xml(result, remap,
                                          Json::parse(R"({"path_mappings": {"Z:": "/in"}})")));
  EXPECT_EQ(read_file(remap),
            "<RemapPaths><RemapItem><From>Z:\\main</From><To>/in/main</To></RemapItem>"
            "<RemapItem><From>Z:\\mat</From><To>/in/mat</To></RemapItem>"
            "<RemapItem><From>Z:\\geo</From><To>/in/geo</To></RemapItem>"
            "<RemapItem><From>Z:\\last</From><To>/in/last</To></RemapItem></RemapPaths>");
}

TEST(ParseSceneFile, UnwritableSummaryIsAFileError) {
  TempDir dir;
  fs::path scene = dir.path() / "a.vrscene";
  write_file(scene, "x\n");
  // A folder sitting at the summary's path makes the write fail. The FileError text gives the path
  // and the system's reason.
  fs::create_directory(dir.path() / ".parsed-info");
  std::ostringstream out;
  try {
    parse_scene_file(scan_scene_file(scene), scene, "", out);
    FAIL() << "no FileError";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot write the scene summary " +
                                             (dir.path() / ".parsed-info").string() +
                                             ": Is a directory");
  }
}

// Builds the smallest scan result the remap writer is given here: an empty asset_files list and
// the folders passed in.
Json scan_result_with_folders(const Json& folders) {
  Json result = Json::object();
  result["asset_files"] = Json::array();
  result["asset_folders"] = folders;
  return result;
}

// One remap check: the path_mappings value, the asset_folders list, and the exact document
// expected in the file.
struct RemapCase {
  const char* name;
  Json mappings;
  Json folders;
  std::string document;
};

TEST(CreateRemapFilePathsXml, WritesTheDocument) {
  const Json z_to_input = Json::parse(R"({"Z:": "/data/input"})");
  // In the repeat case, "/d/d/d/d/d" matches "/d/d" at offsets 0 and 4, giving XX/d. In
  // "/a/a/b/a/a/a/b", after the first Y the search starts again at offset 6 and finds the key at
  // offset 8, giving Y/aY.
  const RemapCase cases[] = {
      {"one pair", z_to_input, Json::array({"Z:/assets/tex"}),
       "<RemapPaths><RemapItem><From>Z:\\assets\\tex</From><To>/data/input/assets/tex</To>"
       "</RemapItem></RemapPaths>"},
      {"backslash key compared as slash", Json::parse(R"({"Z:\\": "/data/input"})"),
       Json::array({"Z:/assets/tex"}),
       "<RemapPaths><RemapItem><From>Z:\\assets\\tex</From><To>/data/inputassets/tex</To>"
       "</RemapItem></RemapPaths>"},
      {"case-sensitive prefix", z_to_input, Json::array({"z:/assets"}), "<RemapPaths />"},
      {"every occurrence replaced", z_to_input, Json::array({"Z:/a/Z:/b"}),
       "<RemapPaths><RemapItem><From>Z:\\a\\Z:\\b</From><To>/data/input/a//data/input/b</To>"
       "</RemapItem></RemapPaths>"},
      {"a key that repeats itself: occurrences left to right, not overlapping",
       Json::parse(R"({"/d/d": "X", "/a/a/b": "Y"})"),
       Json::array({"/d/d/d/d/d", "/a/a/b/a/a/a/b"}),
       "<RemapPaths><RemapItem><From>\\d\\d\\d\\d\\d</From><To>XX/d</To></RemapItem>"
       "<RemapItem><From>\\a\\a\\b\\a\\a\\a\\b</From><To>Y/aY</To></RemapItem>"
       "</RemapPaths>"},
      {"two mappings in their order", Json::parse(R"({"Z:/a": "/y", "Z:": "/x"})"),
       Json::array({"Q:/n", "Z:/a/b"}),
       "<RemapPaths><RemapItem><From>Z:\\a\\b</From><To>/y/b</To></RemapItem>"
       "<RemapItem><From>Z:\\a\\b</From><To>/x/a/b</To></RemapItem></RemapPaths>"},
      {"character references", z_to_input, Json::array({"Z:/caf\xc3\xa9", "Z:/\xf0\x9d\x84\x9e"}),
       "<RemapPaths><RemapItem><From>Z:\\caf&#233;</From><To>/data/input/caf&#233;</To>"
       "</RemapItem><RemapItem><From>Z:\\&#119070;</From><To>/data/input/&#119070;</To>"
       "</RemapItem></RemapPaths>"},
      {"markup escaped, quotes kept", Json::parse(R"({"Z:": "/d&<>"})"),
       Json::array({"Z:/a&b<c>\"'"}),
       "<RemapPaths><RemapItem><From>Z:\\a&amp;b&lt;c&gt;\"'</From>"
       "<To>/d&amp;&lt;&gt;/a&amp;b&lt;c&gt;\"'</To></RemapItem></RemapPaths>"},
      {"empty source prefix ignored", Json::parse(R"({"": "/x"})"), Json::array({"Z:/a"}),
       "<RemapPaths />"},
      {"no folders", z_to_input, Json::array(), "<RemapPaths />"},
      {"empty folder", z_to_input, Json::array({""}), "<RemapPaths />"},
  };
  TempDir dir;
  int index = 0;
  for (const RemapCase& c : cases) {
    fs::path remap = dir.path() / ("remap" + std::to_string(index++) + ".xml");
    Json settings = Json::object();
    settings["path_mappings"] = c.mappings;
    bool found = create_remap_file_paths_xml(scan_result_with_folders(c.folders), remap, settings);
    EXPECT_EQ(read_file(remap), c.document) << c.name;
    // The return value says whether any item was written, which shows here as a document other
    // than the empty root.
    EXPECT_EQ(found, c.document != "<RemapPaths />") << c.name;
  }
}

TEST(CreateRemapFilePathsXml, SettingsWithoutMappingsGiveTheEmptyRoot) {
  TempDir dir;
  fs::path remap = dir.path() / "r.xml";
  // A settings object with no path_mappings key still writes the empty root and returns false.
  EXPECT_FALSE(create_remap_file_paths_xml(scan_result_with_folders(Json::array({"Z:/a"})), remap,
                                           Json::object()));
  EXPECT_EQ(read_file(remap), "<RemapPaths />");
}

TEST(CreateRemapFilePathsXml, LeavesWhatExistsUntouched) {
  TempDir dir;
  Json settings = Json::parse(R"({"path_mappings": {"Z:": "/data/input"}})");
  Json with_pair = scan_result_with_folders(Json::array({"Z:/a"}));
  Json without_pair = scan_result_with_folders(Json::array({"Y:/a"}));

  fs::path file = dir.path() / "old.xml";
  write_file(file, "old content");
  // The return value reports whether a pair was found, but an existing file keeps its content
  // either way.
  EXPECT_TRUE(create_remap_file_paths_xml(with_pair, file, settings));
  EXPECT_FALSE(create_remap_file_paths_xml(without_pair, file, settings));
  EXPECT_EQ(read_file(file), "old content");

  fs::path folder = dir.path() / "folder.xml";
  fs::create_directory(folder);
  // A folder or a symlink at the target path gets no document: the folder stays empty and the
  // link's target is never created.
  EXPECT_TRUE(create_remap_file_paths_xml(with_pair, folder, settings));
  EXPECT_TRUE(fs::is_empty(folder));

  fs::path link = dir.path() / "link.xml";
  fs::create_symlink(dir.path() / "target.xml", link);
  EXPECT_TRUE(create_remap_file_paths_xml(with_pair, link, settings));
  EXPECT_FALSE(fs::exists(dir.path() / "target.xml"));
}

TEST(CreateRemapFilePathsXml, UnwritablePathIsAFileError) {
  TempDir dir;
  fs::path remap = dir.path() / "missing" / "r.xml";
  try {
    // The empty root is still written even with no mappings, so a missing parent folder throws
    // FileError, not false.
    create_remap_file_paths_xml(scan_result_with_folders(Json::array({"Z:/a"})), remap,
                                Json::object());
    FAIL() << "no FileError";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot write the remap file " + remap.string() + ": No such file or directory");
  }
}

}  // namespace
}  // namespace quillbarrow::cli
