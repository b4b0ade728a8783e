#include "quillbarrow/scene/vrscene_parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quillbarrow/errors.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow {
namespace {

namespace fs = std::filesystem;

using test::TempDir;
using test::write_file;

// The fast scan's result as JSON text, or "FileError: " and its message.
std::string scan_outcome(const VRaySceneParser& parser) {
  try {
    return to_json_text(parser.parse());
  } catch (const FileError& error) {
    return std::string("FileError: ") + error.what();
  }
}

std::string reference_outcome(const VRaySceneParser& parser) {
  try {
    return to_json_text(parser.parse_reference());
  } catch (const FileError& error) {
    return std::string("FileError: ") + error.what();
  }
}

// The fast scan's outcome with `block_size`, the scene read in one part
// and in two parts at once (cut at its first line start after its middle,
// whatever its size); the two must agree.
std::string fast_outcome(const fs::path& path, std::size_t block_size) {
  const std::string one_part = scan_outcome(VRaySceneParser(path, block_size));
  EXPECT_EQ(scan_outcome(VRaySceneParser(path, block_size, 0)), one_part)
      << "in two parts, block size " << block_size;
  return one_part;
}

// Block sizes that cut lines, CR LF pairs and UTF-8 sequences at every
// place, and the default.
const std::size_t BLOCK_SIZES[] = {1, 2, 3, 5, 16, 61, 4096, VRaySceneParser::DEFAULT_BLOCK_SIZE};

// Fewer and larger for the many lines of the random scenes.
const std::size_t RANDOM_BLOCK_SIZES[] = {61, 4096, VRaySceneParser::DEFAULT_BLOCK_SIZE};

// Scans `content` with every block size and the plain per-line scan;
// expects all to agree and returns the outcome.
std::string scan_text(const std::string& content) {
  TempDir dir;
  fs::path path = dir.path() / "scene.vrscene";
  write_file(path, content);
  std::string expected = reference_outcome(VRaySceneParser(path));
  for (std::size_t block_size : BLOCK_SIZES) {
    EXPECT_EQ(fast_outcome(path, block_size), expected)
        << "block size " << block_size;
  }
  return expected;
}

// The scan result text with the given members, the rest at their initial
// values.
std::string result_text(
    const std::string& files = "[]", const std::string& folders = "[]",
    const std::string& frames = R"("frame_start": null, "frame_end": null, "frames": "")",
    const std::string& size = R"("output_width": null, "output_height": null)",
    const std::string& output = R"("output_file": null, "output_folder": null)") {
  return "{\"asset_files\": " + files + ", \"asset_folders\": " + folders + ", " + frames + ", " +
         size + ", " + output + "}";
}

struct ScanCase {
  const char* name;
  std::string scene;
  std::string expected;
};

TEST(VRaySceneParser, AssetRules) {
  const ScanCase cases[] = {
      {"quoted windows path", " file=\"C:\\tex\\wood.jpg\";\n",
       result_text(R"(["C:/tex/wood.jpg"])", R"(["C:/tex"])")},
      {"no indentation", "file=\"C:\\tex\\wood.jpg\";\n", result_text()},
      {"spaces around =", "  file = \"C:/tex/wood.jpg\";\n", result_text()},
      {"space after = is the value", "  file= \"x.png\";\n", result_text(R"([" "])", R"([""])")},
      {"same asset twice, one folder",
       "\tfile=\"/t/a.png\";\n\tfile=\"/t/a.png\";\n\tfile=\"/t/b.png\";\n",
       result_text(R"(["/t/a.png", "/t/b.png"])", R"(["/t"])")},
      {"unquoted keeps ; and LF", "\tfile=C:/tex/wood.jpg;\n",
       result_text(R"(["C:/tex/wood.jpg;\n"])", R"(["C:/tex"])")},
      {"quote ends value", "  file=\"/mnt/bob's/a.png\";\n",
       result_text(R"(["/mnt/bob"])", R"(["/mnt"])")},
      {"single quotes", "  file='/a/b.png';\n", result_text(R"(["/a/b.png"])", R"(["/a"])")},
      {"empty quotes", "  file=\"\";\n  file='';\n", result_text()},
      {"sorted by code point", "  file=\"b.png\";\n  file=\"B.png\";\n  file=\"a.png\";\n",
       result_text(R"(["B.png", "a.png", "b.png"])", R"([""])")},
      {"non-ASCII sorts after ASCII", "  file=\"/\xc3\xa9/z.png\";\n  file=\"/z/a.png\";\n",
       result_text(R"(["/z/a.png", "/\u00e9/z.png"])", R"(["/\u00e9", "/z"])")},
      {"folders in first-seen order",
       "  file=\"/b/1.png\";\n  file=\"/a/2.png\";\n  file=\"/b/3.png\";\n",
       result_text(R"(["/a/2.png", "/b/1.png", "/b/3.png"])", R"(["/b", "/a"])")},
      {"shader_file", "  shader_file=\"S:\\osl\\x.osl\";\n",
       result_text(R"(["S:/osl/x.osl"])", R"(["S:/osl"])")},
      {"keyword case matters", "  File=\"/a/b.png\";\n  Shader_file=\"/a/c.png\";\n",
       result_text()},
      {"keyword must follow white space", "  xfile=\"/a/b.png\";\n  my_file=\"/a/b.png\";\n",
       result_text()},
      {"no-break space indents",
       "\xc2\xa0"
       "file=\"/n/a.png\";\n",
       result_text(R"(["/n/a.png"])", R"(["/n"])")},
      {"ideographic space indents",
       "\xe3\x80\x80"
       "file=\"/i/a.png\";\n",
       result_text(R"(["/i/a.png"])", R"(["/i"])")},
      {"non-space character does not indent",
       "\xc3\xa9"
       "file=\"/e/a.png\";\n",
       result_text()},
      {"last line without line end", "x\n  file=a.png", result_text(R"(["a.png"])", R"([""])")},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(scan_text(c.scene), c.expected) << c.name;
}

TEST(VRaySceneParser, FolderRule) {
  const ScanCase cases[] = {
      {"root", "  file=\"/a.png\";\n", result_text(R"(["/a.png"])", R"(["/"])")},
      {"double root", "  file=\"//a.png\";\n", result_text(R"(["//a.png"])", R"(["//"])")},
      {"no folder", "  file=\"a.png\";\n", result_text(R"(["a.png"])", R"([""])")},
      {"drive", "  file=\"C:/wood.jpg\";\n", result_text(R"(["C:/wood.jpg"])", R"(["C:"])")},
      {"doubled separator", "  file=\"/a/b//c.png\";\n",
       result_text(R"(["/a/b//c.png"])", R"(["/a/b"])")},
      {"trailing separator", "  file=\"/a/b/\";\n", result_text(R"(["/a/b/"])", R"(["/a/b"])")},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(scan_text(c.scene), c.expected) << c.name;
}

TEST(VRaySceneParser, FramesSizeAndOutput) {
  const std::string no_assets = "[]";
  auto frames = [](const char* start, const char* end, const char* text) {
    return std::string("\"frame_start\": ") + start + ", \"frame_end\": " + end +
           ", \"frames\": \"" + text + "\"";
  };
  const ScanCase cases[] = {
      {"leading zeros", "  anim_start=0010;\n",
       result_text(no_assets, no_assets, frames("10", "null", "10"))},
      {"start alone", "  anim_start=1;\n",
       result_text(no_assets, no_assets, frames("1", "null", "1"))},
      {"start then end", "  anim_start=1;\n  anim_end=100;\n",
       result_text(no_assets, no_assets, frames("1", "100", "1 100"))},
      {"end then start", "  anim_end=100;\n  anim_start=1;\n",
       result_text(no_assets, no_assets, frames("1", "100", "1 100"))},
      {"end alone", "  anim_end=100;\n",
       result_text(no_assets, no_assets, frames("null", "100", ""))},
      {"start 0", "  anim_start=0;\n", result_text(no_assets, no_assets, frames("0", "null", ""))},
      {"end 0", "  anim_start=3;\n  anim_end=0;\n",
       result_text(no_assets, no_assets, frames("3", "0", "3"))},
      {"later start 0 keeps frames", "  anim_start=5;\n  anim_end=100;\n  anim_start=0;\n",
       result_text(no_assets, no_assets, frames("0", "100", "5 100"))},
      {"largest 64-bit number", "  anim_start=0009223372036854775807;\n",
       result_text(no_assets, no_assets,
                   frames("9223372036854775807", "null", "9223372036854775807"))},
      {"values given again, a start of 0 between",
       "  anim_start=5;\n  anim_end=100;\n  img_width=5;\n  anim_end=100;\n  anim_start=0;\n"
       "  anim_end=100;\n  anim_start=0;\n  anim_end=7;\n  anim_end=7;\n  img_width=5;\n",
       result_text(no_assets, no_assets, frames("0", "7", "5 100"),
                   R"("output_width": 5, "output_height": null)")},
      {"image size, later wins", "  img_width=640;\n  img_height=480;\n  img_width=1920;\n",
       result_text(no_assets, no_assets, frames("null", "null", ""),
                   R"("output_width": 1920, "output_height": 480)")},
      {"digits only", "  img_width=x640;\n  img_height=12px;\n",
       result_text(no_assets, no_assets, frames("null", "null", ""),
                   R"("output_width": null, "output_height": 12)")},
      {"output path, later wins", "  img_file=\"/x/y.png\";\n  img_file=\"D:\\out\\beauty.exr\";\n",
       result_text(no_assets, no_assets, frames("null", "null", ""),
                   R"("output_width": null, "output_height": null)",
                   R"("output_file": "beauty.exr", "output_folder": "D:/out")")},
      {"output without folder", "  img_file=beauty.exr\n",
       result_text(no_assets, no_assets, frames("null", "null", ""),
                   R"("output_width": null, "output_height": null)",
                   R"("output_file": "beauty.exr\n", "output_folder": "")")},
      {"nothing matches", "#vrscene\nSettingsOutput out {\nimg_width=5;\n}\n", result_text()},
      {"empty file", "", result_text()},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(scan_text(c.scene), c.expected) << c.name;
}

TEST(VRaySceneParser, LineEndsAreReadAsLf) {
  // CR LF, lone CR and LF in one file; each unquoted value ends in one LF.
  std::string outcome = scan_text(
      "a {\r\n\tfile=/crlf/a.png;\r\n\tfile=/cr/b.png;\r\tfile=/lf/c.png;\n"
      "\tanim_start=2;\r\r\n\tanim_end=9;\r");
  EXPECT_EQ(outcome, result_text(R"(["/cr/b.png;\n", "/crlf/a.png;\n", "/lf/c.png;\n"])",
                                 R"(["/crlf", "/cr", "/lf"])",
                                 R"("frame_start": 2, "frame_end": 9, "frames": "2 9")"));
}

TEST(VRaySceneParser, CrLfFixtureScene) {
  fs::path path = fs::path(QB_FIXTURES_DIR) / "scene_crlf.vrscene";
  std::string expected = result_text(
      R"(["//server/share/tex/wood.jpg", "C:/tex/Caf\u00e9 Noir.png", "C:/tex/brick.png", )"
      R"("D:/osl/noise.osl", "relative/dirt.png;\n"])",
      R"(["C:/tex", "//server/share/tex", "relative", "D:/osl"])",
      R"("frame_start": 1, "frame_end": 120, "frames": "1 120")",
      R"("output_width": 1920, "output_height": 1080)",
      R"("output_file": "beauty.exr", "output_folder": "D:/out")");
  EXPECT_EQ(reference_outcome(VRaySceneParser(path)), expected);
  for (std::size_t block_size : BLOCK_SIZES) {
    EXPECT_EQ(fast_outcome(path, block_size), expected) << block_size;
  }
}

TEST(VRaySceneParser, NumberTooLargeNamesTheLine) {
  TempDir dir;
  fs::path path = dir.path() / "big.vrscene";
  write_file(path, "a\r\n  anim_start=1;\r  img_width=9223372036854775808;\n  anim_end=2;\n");
  std::string expected = "FileError: The scene file " + path.string() +
                         " holds a number too large for a 64-bit integer on line 3";
  EXPECT_EQ(reference_outcome(VRaySceneParser(path)), expected);
  for (std::size_t block_size : BLOCK_SIZES) {
    EXPECT_EQ(fast_outcome(path, block_size), expected) << block_size;
  }
  // Plain lines ended by CR LF up to a block of 4096 that ends between the
  // CR and the LF of one of them.
  std::string plain = "}\n";
  for (int i = 0; i < 1400; ++i) plain += "}\r\n";
  write_file(path, plain + "  img_width=9223372036854775808;\n");
  EXPECT_EQ(fast_outcome(path, 4096), "FileError: The scene file " + path.string() +
                                          " holds a number too large for a 64-bit integer on "
                                          "line 1402");
}

TEST(VRaySceneParser, InvalidUtf8NamesTheOffset) {
  struct Utf8Case {
    const char* name;
    std::string content;
    int offset;
  };
  const Utf8Case cases[] = {
      {"stray continuation byte", "  file=\"a.png\";\nab\x80", 18},
      {"Latin-1 byte", "  file=\"caf\xe9.png\";\n", 11},
      {"cut sequence at end", "abc\xe3\x80", 3},
      {"bad continuation", "abcdefghijklmnopqrstuvwxyz\xe3\x80z", 26},
      {"surrogate", "\xed\xa0\x80", 0},
      {"overlong", "ab\xc0\xaf", 2},
      {"invalid after a number too large", "  anim_start=99999999999999999999\n\xff", 34},
      // Read in two parts, the second begins after the LF that follows the
      // lead byte: the sequence is still open when the first part ends.
      {"lead byte before the line end at the middle", "abcdefghijklmnopqrs\xf0\"\nabcdefghijklmn\n",
       19},
      {"lead byte before the last line end", "abcdefghijklmnopqrstuvwxyz\nabc gi=\"\"\xe7\n", 36},
  };
  TempDir dir;
  for (const Utf8Case& c : cases) {
    fs::path path = dir.path() / "bad.vrscene";
    write_file(path, c.content);
    std::string expected = "FileError: The scene file " + path.string() +
                           " is not valid UTF-8 at byte offset " + std::to_string(c.offset);
    EXPECT_EQ(reference_outcome(VRaySceneParser(path)), expected) << c.name;
    for (std::size_t block_size : BLOCK_SIZES) {
      EXPECT_EQ(fast_outcome(path, block_size), expected)
          << c.name << ", block size " << block_size;
    }
  }
}

TEST(VRaySceneParser, MissingFileIsAFileError) {
  TempDir dir;
  fs::path path = dir.path() / "missing.vrscene";
  EXPECT_EQ(scan_outcome(VRaySceneParser(path)), "FileError: Cannot open the scene file " +
                                                     path.string() + ": No such file or directory");
  EXPECT_EQ(scan_outcome(VRaySceneParser(dir.path())),
            "FileError: Cannot read the scene file " + dir.path().string() + ": Is a directory");
}

TEST(VRaySceneParser, ReportsProgressPerBlock) {
  TempDir dir;
  fs::path path = dir.path() / "scene.vrscene";
  write_file(path, std::string(1000, 'x'));
  std::vector<std::uint64_t> done;
  VRaySceneParser(path, 300).parse([&](std::uint64_t bytes_done, std::uint64_t bytes_total) {
    EXPECT_EQ(bytes_total, 1000u);
    done.push_back(bytes_done);
  });
  EXPECT_THAT(done, ::testing::ElementsAre(300, 600, 900, 1000));
}

// A candidate line far longer than the block is kept whole up to its value,
// its long indent kept short; a long line that cannot match is skipped.
TEST(VRaySceneParser, LongLinesAcrossBlocks) {
  std::string long_path = "/geo/" + std::string(4000, 'p') + ".png";
  // A line that goes on past the end of a block of 4096 and one of 65536,
  // where the next block begins with what would be an asset line.
  std::string cut_line = "x" + std::string(4095, 'y') + "  file=\"/no/cut.png\";";
  cut_line += std::string(65536 - cut_line.size(), 'y') + "  file=\"/no/cut2.png\";\n";
  std::string scene = cut_line + "  vertices=ListVectorHex(\"" + std::string(200000, 'A') + "\");\n" +
                      "\v" + std::string(30000, ' ') + "#include \"x.vrscene\"\n" +
                      std::string(30000, ' ') + "\xc3\xa9" + "  file=\"/no/e.png\";\n" +
                      std::string(70000, ' ') + "file=\"" + long_path + "\";" +
                      std::string(100000, ' ') + "// ends the value\n" + "  shader_file=" +
                      std::string(4000, 'q') + "\r\n";
  TempDir dir;
  fs::path path = dir.path() / "long.vrscene";
  write_file(path, scene);
  // Read only if the vertical tab were taken for a space.
  write_file(dir.path() / "x.vrscene", "  file=\"/inc/x.png\";\n");
  std::string expected = result_text(
      "[\"" + long_path + "\", \"" + std::string(4000, 'q') + "\\n\"]", R"(["/geo", ""])");
  EXPECT_EQ(reference_outcome(VRaySceneParser(path)), expected);
  for (std::size_t block_size : {std::size_t{7}, std::size_t{4096}, std::size_t{65536}}) {
    EXPECT_EQ(fast_outcome(path, block_size), expected) << block_size;
  }
}

// A value longer than 4096 bytes fails the scan naming its line, however
// the line lies across blocks; up to 4096 bytes it is taken.
TEST(VRaySceneParser, ValueLengthIsBounded) {
  const std::string limit(VRaySceneParser::MAX_VALUE_BYTES, 'v');
  struct LengthCase {
    const char* name;
    std::string scene;
    std::string outcome;  // "{path}" stands for the scene's path
  };
  auto too_long = [](int line) {
    return "FileError: The scene file {path} holds a value longer than 4096 bytes on line " +
           std::to_string(line);
  };
  const LengthCase cases[] = {
      {"quoted value of 4096 bytes", "x\n  file=\"" + limit + "\";" + std::string(9000, ' ') + "\n",
       result_text("[\"" + limit + "\"]", R"([""])")},
      {"quoted value of 4097 bytes", "x\n  file=\"" + limit + "v\";\n", too_long(2)},
      {"unquoted value runs to the line end", "\n\n  file=" + limit + "\n", too_long(3)},
      {"unquoted value without an end", "  shader_file=" + limit + limit, too_long(1)},
      {"output path", "  img_file='" + limit + "v'\n", too_long(1)},
      {"include name", "#include \"" + limit + "v\"\n", too_long(1)},
      {"the first failure counts", "  file=" + limit + "\n  anim_start=99999999999999999999\n",
       too_long(1)},
      {"a long number is a number too large", "  anim_end=" + std::string(9000, '7') + ";\n",
       "FileError: The scene file {path} holds a number too large for a 64-bit integer on line 1"},
  };
  TempDir dir;
  fs::path path = dir.path() / "scene.vrscene";
  for (const LengthCase& c : cases) {
    write_file(path, c.scene);
    std::string expected = c.outcome;
    if (std::size_t at = expected.find("{path}"); at != std::string::npos)
      expected.replace(at, 6, path.string());
    EXPECT_EQ(reference_outcome(VRaySceneParser(path)), expected) << c.name;
    for (std::size_t block_size : BLOCK_SIZES) {
      if (block_size < 16) continue;  // 8 KB lines byte by byte take long under the sanitizers
      EXPECT_EQ(fast_outcome(path, block_size), expected)
          << c.name << ", block size " << block_size;
    }
  }
}

// Invalid UTF-8 where the default blocks meet the file, and a MB in: in the
// first block, in a sequence cut by a block end, and in the last byte.
TEST(VRaySceneParser, InvalidUtf8AtBlockEdges) {
  const std::uint64_t block = VRaySceneParser::DEFAULT_BLOCK_SIZE;
  const std::uint64_t megabyte = std::uint64_t{1} << 20;
  const std::uint64_t size = megabyte + block + 1000;
  struct EdgeCase {
    const char* name;
    std::uint64_t at;
    std::string bytes;
    std::uint64_t offset;
  };
  const EdgeCase cases[] = {
      {"first block", 10, "\xff", 10},
      {"cut by a block end, bad third byte", block - 2, "\xe2\x82x", block - 2},
      {"cut by a block end, valid", block - 1, "\xe2\x82\xac\xc0", block + 2},
      {"cut by a MB's end", megabyte - 1, "\xf0\x9f\x98\x80\xed\xa0\x80", megabyte + 3},
      {"continuation bytes opening a MB", megabyte, "\x80\x80", megabyte},
      {"one continuation byte too many at a MB's start", megabyte - 1, "\xc3\xa9\xa9",
       megabyte + 1},
      {"deep in the second MB", megabyte + 5000, "\xe2\x28\xa1", megabyte + 5000},
      {"last byte", size - 1, "\xc3", size - 1},
  };
  TempDir dir;
  fs::path path = dir.path() / "edges.vrscene";
  for (const EdgeCase& c : cases) {
    std::string content(size, 'a');
    for (std::uint64_t line = 100; line < size; line += 4099) content[line] = '\n';
    content.replace(c.at, c.bytes.size(), c.bytes);
    content.resize(size);
    write_file(path, content);
    std::string expected = "FileError: The scene file " + path.string() +
                           " is not valid UTF-8 at byte offset " + std::to_string(c.offset);
    EXPECT_EQ(reference_outcome(VRaySceneParser(path)), expected) << c.name;
    EXPECT_EQ(scan_outcome(VRaySceneParser(path)), expected) << c.name;
    EXPECT_EQ(fast_outcome(path, 65536), expected) << c.name;
  }
}

// A scan's whole outcome as text: the result (or the failure) and the
// included files with their states (and why one that is there could not be
// read).
std::string whole_outcome(const SceneScan& scan) {
  std::string text;
  try {
    text = to_json_text(scan.result());
  } catch (const FileError& error) {
    text = std::string("FileError: ") + error.what();
  }
  for (const IncludedFile& file : scan.included_files()) {
    text.append("\n").append(file.path.string()).append(file.found ? " found" : " missing");
    if (file.error != 0) text.append(": ").append(std::strerror(file.error));
  }
  return text;
}

// Scans `scene` with every block size and plainly; expects all to agree and
// returns the outcome.
std::string scan_tree(const fs::path& scene) {
  std::string expected = whole_outcome(VRaySceneParser(scene).scan_reference());
  for (std::size_t block_size : BLOCK_SIZES) {
    EXPECT_EQ(whole_outcome(VRaySceneParser(scene, block_size, 0).scan()), expected)
        << "in two parts, block size " << block_size;
    EXPECT_EQ(whole_outcome(VRaySceneParser(scene, block_size).scan()), expected)
        << "block size " << block_size;
  }
  return expected;
}

TEST(VRaySceneParser, IncludedFilesAreReadInPlaceOfTheirLines) {
  TempDir dir;
  fs::create_directories(dir.path() / "scenes" / "parts");
  const fs::path scenes = dir.path() / "scenes";
  write_file(scenes / "main.vrscene",
             "  file=\"Z:/main/a.png\";\r\n#include \"lights.vrscene\"\n"
             "  file=\"Z:/after/b.png\";\n \t#include\t\"parts/geo.vrscene\"  // geometry\r"
             "  anim_start=4;\n");
  write_file(scenes / "lights.vrscene", "  file=\"Z:/lights/l.png\";\n  anim_start=1;\n  anim_end=9;");
  write_file(scenes / "parts" / "geo.vrscene",
             "  file=\"Z:/geo/g.png\";\n  img_file=\"D:\\out\\beauty.exr\";\n");
  EXPECT_EQ(scan_tree(scenes / "main.vrscene"),
            result_text(R"(["Z:/after/b.png", "Z:/geo/g.png", "Z:/lights/l.png", "Z:/main/a.png"])",
                        R"(["Z:/main", "Z:/lights", "Z:/after", "Z:/geo"])",
                        R"("frame_start": 4, "frame_end": 9, "frames": "4 9")",
                        R"("output_width": null, "output_height": null)",
                        R"("output_file": "beauty.exr", "output_folder": "D:/out")") +
                "\n" + (scenes / "lights.vrscene").string() + " found\n" +
                (scenes / "parts" / "geo.vrscene").string() + " found");
}

TEST(VRaySceneParser, IncludeLinesThatAreNotIncludes) {
  const ScanCase cases[] = {
      {"no quotes", "#include other.vrscene\n  file=\"/a/b.png\";\n",
       result_text(R"(["/a/b.png"])", R"(["/a"])")},
      {"no closing quote", "#include \"other.vrscene\n", result_text()},
      {"empty name", "#include \"\"\n", result_text()},
      {"other directive", "#includes \"x\"\n#define x\n", result_text()},
      {"indented by a no-break space", "\xc2\xa0#include \"x\"\n", result_text()},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(scan_text(c.scene), c.expected) << c.name;
}

TEST(VRaySceneParser, ASceneReadInTwoPartsCountsLinesAsInOne) {
  // The second part holds a number too large on a line of its own (found
  // by the second thread) or after an include line ended by CR LF (found
  // once the included file is read): the failure counts the lines of both
  // parts, and the LF after the include line ends no line of its own.
  struct Case {
    const char* label;
    std::string tail;  // the lines after thirty lines of the first part
    std::string outcome_end;  // what follows the failure's line number
  };
  TempDir dir;
  const fs::path root = dir.path();
  const fs::path part = root / "part.vrscene";
  write_file(part, "  file=\"/a/in_part.png\"\n");
  const std::string included = "\n" + part.string() + " found";
  const Case cases[] = {
      {"before the include line",
       "  file=\"/a/second.png\"\r\n  img_width=99999999999999999999;\r\n"
       "#include \"part.vrscene\"\r\n",
       "32"},
      {"after the include line",
       "  file=\"/a/second.png\"\r\n#include \"part.vrscene\"\r\n\r\n"
       "  img_width=99999999999999999999;\r\n",
       "34" + included},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text;
    for (int i = 0; i < 30; ++i) text += "  color=1;\r\n";
    write_file(root / "main.vrscene", text + c.tail);
    EXPECT_EQ(scan_tree(root / "main.vrscene"),
              "FileError: The scene file " + (root / "main.vrscene").string() +
                  " holds a number too large for a 64-bit integer on line " + c.outcome_end);
  }
}

TEST(VRaySceneParser, ScenesBeyondSixtyFourMegabytesReadAsSmallOnes) {
  // A file of 64 MB or more is read in two parts by default: an include
  // line shortly before the 64 MB mark, an asset line across it, and an
  // invalid byte beyond it, read in one part and in two.
  TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "inc.vrscene", "  file=\"/a/included.png\"\n");
  const std::size_t span = std::size_t{64} << 20;
  const std::string geometry =
      "  vertices=ListVectorHex(\"" + std::string((std::size_t{1} << 20) - 40, 'F') + "\");\n";
  std::string scene = "  file=\"/a/first.png\"\n";
  while (scene.size() + geometry.size() < span - 600000) scene += geometry;
  scene += "#include \"inc.vrscene\"\n";
  scene += std::string(span - 10 - scene.size() - 1, 'x') + "\n";
  scene += "  file=\"/a/across.png\"\n";
  scene += geometry + geometry + "  img_width=640;\n";
  const std::string expected = result_text(
      R"(["/a/across.png", "/a/first.png", "/a/included.png"])", R"(["/a"])",
      R"("frame_start": null, "frame_end": null, "frames": "")",
      R"("output_width": 640, "output_height": null)");
  const fs::path path = root / "big.vrscene";
  for (const bool invalid : {false, true}) {
    SCOPED_TRACE(invalid ? "with an invalid byte" : "valid");
    if (invalid) scene[span + 5000] = '\xff';
    write_file(path, scene);
    const std::string outcome =
        invalid ? "FileError: The scene file " + path.string() +
                      " is not valid UTF-8 at byte offset " + std::to_string(span + 5000)
                : expected;
    EXPECT_EQ(scan_outcome(VRaySceneParser(path)), outcome) << "in two parts";
    EXPECT_EQ(scan_outcome(VRaySceneParser(path, VRaySceneParser::DEFAULT_BLOCK_SIZE, UINT64_MAX)),
              outcome)
        << "in one part";
  }
}

TEST(VRaySceneParser, EachAssetKnowsTheIncludedFileThatNamedItFirst) {
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "parts");
  write_file(root / "main.vrscene",
             "  file=\"/a/main.png\"\n#include \"one.vrscene\"\n  file=\"/a/shared.png\"\n"
             "#include \"parts/two.vrscene\"\n");
  write_file(root / "one.vrscene", "  file=\"/a/one.png\"\n#include \"parts/three.vrscene\"\n"
                                   "  file=\"/a/one_after.png\"\n");
  write_file(root / "parts" / "two.vrscene", "  file=\"/a/shared.png\"\n  file=\"/a/two.png\"\n");
  write_file(root / "parts" / "three.vrscene", "  file=\"/a/three.png\"\n");
  for (const std::size_t block_size : {std::size_t{5}, VRaySceneParser::DEFAULT_BLOCK_SIZE}) {
    const SceneScan scan = VRaySceneParser(root / "main.vrscene", block_size).scan();
    auto source = [&scan](const std::string& asset) {
      const fs::path* path = scan.asset_source(asset);
      return path == nullptr ? std::string("the scene") : path->string();
    };
    EXPECT_EQ(source("/a/main.png"), "the scene");
    EXPECT_EQ(source("/a/shared.png"), "the scene");
    EXPECT_EQ(source("/a/one.png"), (root / "one.vrscene").string());
    EXPECT_EQ(source("/a/three.png"), (root / "parts" / "three.vrscene").string());
    EXPECT_EQ(source("/a/one_after.png"), (root / "one.vrscene").string());
    EXPECT_EQ(source("/a/two.png"), (root / "parts" / "two.vrscene").string());
  }
}

TEST(VRaySceneParser, EachFileIsReadOnce) {
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "sub");
  write_file(root / "main.vrscene",
             "#include \"a.vrscene\"\n#include \"sub/../a.vrscene\"\n#include \"main.vrscene\"\n"
             "#include \"sub/b.vrscene\"\n  file=\"/m/end.png\";\n");
  write_file(root / "a.vrscene", "  file=\"/a/1.png\";\n#include \"main.vrscene\"\n");
  write_file(root / "sub" / "b.vrscene",
             "#include \"../a.vrscene\"\n#include \"" + (root / "sub" / "b.vrscene").string() +
                 "\"\n  file=\"/b/2.png\";\n");
  EXPECT_EQ(scan_tree(root / "main.vrscene"),
            result_text(R"(["/a/1.png", "/b/2.png", "/m/end.png"])", R"(["/a", "/b", "/m"])") +
                "\n" + (root / "a.vrscene").string() + " found\n" +
                (root / "sub" / "b.vrscene").string() + " found");
}

TEST(VRaySceneParser, MissingIncludedFilesAreRecorded) {
  // Nothing there, or no regular file, is missing; a file that is there
  // but cannot be opened keeps the reason (a link to itself, a name too
  // long), never passes for one that is not there.
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "folder.vrscene");
  fs::create_symlink("loop.vrscene", root / "loop.vrscene");
  const std::string long_name = std::string(300, 'n') + ".vrscene";
  write_file(root / "main.vrscene",
             "#include \"gone.vrscene\"\n  file=\"/m/a.png\";\n#include \"folder.vrscene\"\n"
             "#include \"gone.vrscene\"\n#include \"/nowhere/x.vrscene\"\n"
             "#include \"loop.vrscene\"\n#include \"" + long_name + "\"\n");
  EXPECT_EQ(scan_tree(root / "main.vrscene"),
            result_text(R"(["/m/a.png"])", R"(["/m"])") + "\n" +
                (root / "gone.vrscene").string() + " missing\n" +
                (root / "folder.vrscene").string() + " missing\n/nowhere/x.vrscene missing\n" +
                (root / "loop.vrscene").string() + " missing: " + std::strerror(ELOOP) + "\n" +
                (root / long_name).string() + " missing: " + std::strerror(ENAMETOOLONG));
}

TEST(VRaySceneParser, IncludedFileFailuresNameThatFile) {
  TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "bad.vrscene", "  file=\"/b/ok.png\";\n  file=\"caf\xe9.png\";\n");
  write_file(root / "big.vrscene", "\n\n  img_width=99999999999999999999\n");
  struct FailureCase {
    const char* name;
    std::string main;
    std::string outcome;
  };
  const FailureCase cases[] = {
      {"not UTF-8", "#include \"bad.vrscene\"\n  anim_start=99999999999999999999\n",
       "FileError: The scene file " + (root / "bad.vrscene").string() +
           " is not valid UTF-8 at byte offset 31\n" + (root / "bad.vrscene").string() +
           " found"},
      {"number too large, then not UTF-8", "#include \"big.vrscene\"\n#include \"bad.vrscene\"\n",
       "FileError: The scene file " + (root / "big.vrscene").string() +
           " holds a number too large for a 64-bit integer on line 3\n" +
           (root / "big.vrscene").string() + " found"},
  };
  for (const FailureCase& c : cases) {
    write_file(root / "main.vrscene", c.main);
    EXPECT_EQ(scan_tree(root / "main.vrscene"), c.outcome) << c.name;
  }
  // The scene's own text still fails first, wherever it is.
  write_file(root / "main.vrscene", "#include \"bad.vrscene\"\n\xff");
  EXPECT_EQ(scan_outcome(VRaySceneParser(root / "main.vrscene")),
            "FileError: The scene file " + (root / "main.vrscene").string() +
                " is not valid UTF-8 at byte offset 23");
}

TEST(VRaySceneParser, RepeatedIncludeLinesAreDecidedWithoutReadingAgain) {
  // Include lines of a file read before or of a missing one leave the block
  // being read alone: the progress is told once per block as in a scene
  // without them. A name is answered once per folder: a file that appears
  // under a missing name during the scan is not read.
  TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "a.vrscene", "  file=\"/a/a.png\"\n");
  const std::string first = "#include \"a.vrscene\"\n";
  struct Case {
    const char* label;
    std::string line;
  };
  const Case cases[] = {{"a file read before", "#include \"a.vrscene\"\n"},
                        {"a missing file", "#include \"gone.vrscene\"\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string scene = first;
    for (int i = 0; i < 2000; ++i) scene += c.line;
    scene += "  file=\"/m/last.png\"\n";
    write_file(root / "main.vrscene", scene);
    fs::remove(root / "gone.vrscene");
    std::vector<std::uint64_t> done;
    const SceneScan scan =
        VRaySceneParser(root / "main.vrscene", 300).scan([&](std::uint64_t bytes, std::uint64_t) {
          if (done.empty()) write_file(root / "gone.vrscene", "  file=\"/g/late.png\"\n");
          done.push_back(bytes);
        });
    // The first block ends at the first include line, read at once.
    std::vector<std::uint64_t> expected;
    for (std::uint64_t at = first.size() + 300; at < scene.size(); at += 300) expected.push_back(at);
    expected.push_back(scene.size());
    EXPECT_EQ(done, expected);
    std::string included;
    for (const IncludedFile& file : scan.included_files())
      included += file.path.filename().string() + (file.found ? " found\n" : " missing\n");
    EXPECT_EQ(included, c.line == first ? "a.vrscene found\n"
                                        : "a.vrscene found\ngone.vrscene missing\n");
    EXPECT_EQ(to_json_text(scan.result()["asset_files"]), R"(["/a/a.png", "/m/last.png"])");
  }
}

TEST(VRaySceneParser, AnIncludeChainDeeperThanTheOpenFileLimitFails) {
  // Each file of a chain stays open while the files it includes are read:
  // a chain deeper than the process may open fails naming the file it could
  // not open, never takes the rest for missing files.
  TempDir dir;
  const fs::path root = dir.path();
  auto file_name = [](int i) { return std::string("f").append(std::to_string(i)).append(".vrscene"); };
  for (int i = 0; i < 40; ++i) {
    write_file(root / file_name(i), std::string("  file=\"/c/")
                                        .append(std::to_string(i))
                                        .append(".png\"\n#include \"")
                                        .append(file_name(i + 1))
                                        .append("\"\n"));
  }
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  std::FILE* probe = std::fopen("/dev/null", "r");
  ASSERT_NE(probe, nullptr);
  const int lowest_free = fileno(probe);
  std::fclose(probe);
  rlimit lowered = limit;
  lowered.rlim_cur = static_cast<rlim_t>(lowest_free + 10);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const std::string fast = scan_outcome(VRaySceneParser(root / "f0.vrscene"));
  const std::string plain = reference_outcome(VRaySceneParser(root / "f0.vrscene"));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(fast.rfind("FileError: Cannot open the included scene file " + root.string() + "/f", 0),
            0u)
      << fast;
  EXPECT_TRUE(fast.ends_with(".vrscene: Too many open files")) << fast;
  EXPECT_EQ(plain, fast);
}

TEST(VRaySceneParser, ASceneShortenedDuringTheScanCannotBeRead) {
  // Another program cuts the scene short after its first block was read.
  TempDir dir;
  const fs::path path = dir.path() / "scene.vrscene";
  std::string scene;
  while (scene.size() < 200000) scene += "  file=\"/s/" + std::to_string(scene.size()) + ".png\"\n";
  struct Case {
    const char* label;
    std::uint64_t split_min_bytes;
    std::uintmax_t cut_to;
  };
  const Case cases[] = {{"one part, to nothing", UINT64_MAX, 0},
                        {"one part, to half", UINT64_MAX, scene.size() / 2},
                        {"two parts, to nothing", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(path, scene);
    const VRaySceneParser parser(path, 4096, c.split_min_bytes);
    bool cut = false;
    try {
      parser.scan([&](std::uint64_t, std::uint64_t) {
        if (!std::exchange(cut, true)) fs::resize_file(path, c.cut_to);
      });
      ADD_FAILURE() << "the scan went on";
    } catch (const SceneTextError& error) {
      EXPECT_EQ(error.kind(), SceneTextError::Kind::READ);
      EXPECT_EQ(std::string(error.what()),
                "Cannot read the scene file " + path.string() + ": No data available");
    }
  }
}

TEST(VRaySceneParser, ASecondPartFullOfSettingsIsReadOnByTheFirstThread) {
  // The second part keeps the values of lines other than asset lines up to
  // a limit, then leaves the rest of the file to the scanning thread.
  std::string scene;
  for (int i = 0; i < 60000; ++i) {
    scene += "  img_width=" + std::to_string(i) + "\n";
    if (i % 1000 == 0) scene += "  file=\"/w/" + std::to_string(i) + ".png\"\n  anim_start=" +
                                std::to_string(i) + "\n  img_file=/o/" + std::to_string(i) + "\n";
  }
  TempDir dir;
  const fs::path path = dir.path() / "settings.vrscene";
  write_file(path, scene);
  const std::string expected = reference_outcome(VRaySceneParser(path));
  EXPECT_NE(expected.find(R"("output_width": 59999)"), std::string::npos) << expected;
  EXPECT_EQ(fast_outcome(path, VRaySceneParser::DEFAULT_BLOCK_SIZE), expected);
}

TEST(VRaySceneParser, LastModifiedIsTheLatestOfTheFilesRead) {
  TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "main.vrscene", "#include \"a.vrscene\"\n#include \"gone.vrscene\"\n");
  write_file(root / "a.vrscene", "x\n");
  const auto base = fs::last_write_time(root / "main.vrscene");
  auto seconds_of = [](fs::file_time_type time) {
    auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return static_cast<double>(nanoseconds / 1000000000) +
           static_cast<double>(nanoseconds % 1000000000) * 1e-9;
  };
  fs::last_write_time(root / "a.vrscene", base + std::chrono::seconds(30));
  EXPECT_EQ(VRaySceneParser(root / "main.vrscene").scan().last_modified(),
            seconds_of(base + std::chrono::seconds(30)));
  fs::last_write_time(root / "a.vrscene", base - std::chrono::seconds(30));
  EXPECT_EQ(VRaySceneParser(root / "main.vrscene").scan().last_modified(), seconds_of(base));
}

// Lines built from pieces that sit near the edge of every pattern.
std::string random_line(std::mt19937& random) {
  static const std::vector<std::string> indents = {"",
                                                   " ",
                                                   "\t",
                                                   "  ",
                                                   "\t\t",
                                                   "\xc2\xa0",
                                                   "\xe3\x80\x80",
                                                   "\xc2\x85",
                                                   "\xe2\x80\xa8",
                                                   "\xe1\x9a\x80",
                                                   "\x1c",
                                                   "\v",
                                                   "\f",
                                                   "\xc3\xa9",
                                                   " \xc3\xa9 ",
                                                   "\xef\xbb\xbf",
                                                   "x "};
  static const std::vector<std::string> keywords = {
      "file", "shader_file", "img_file", "anim_start", "anim_end",  "img_width",  "img_height",
      "File", "Shader_file", "Img_file", "Anim_start", "IMG_WIDTH", "fil",        "img_",
      "anim", "shader_fil",  "files",    "vertices",   "faces",     "img_width ", ""};
  static const std::vector<std::string> equals = {"=", "=", "=", " =", "= ", "==", ""};
  static const std::vector<std::string> values = {"\"C:\\tex\\a.png\"",
                                                  "'D:/b c/\xc3\xa9t\xc3\xa9.jpg'",
                                                  "\"\"",
                                                  "''",
                                                  "/unquoted/x.png",
                                                  "\"mixed'",
                                                  "'mixed\"",
                                                  "\"/mnt/bob's/a.png\"",
                                                  "0",
                                                  "007",
                                                  "42",
                                                  "9223372036854775807",
                                                  "1920x",
                                                  "-5",
                                                  "\"12\"",
                                                  "\xe6\x9d\xb1\xe4\xba\xac/\xe5\x9b\xb3.png",
                                                  "\"a/b/\"",
                                                  "\\\\server\\share\\c.tif",
                                                  "\"//x.png\"",
                                                  "\xf0\x9f\x8e\xa8.exr",
                                                  " spaced.png",
                                                  ""};
  static const std::vector<std::string> tails = {";", "", ";  // note", " ;", "\";", "'"};
  static const std::vector<std::string> ends = {"\n", "\n", "\r\n", "\r", "\r\r\n", "\n\r"};
  auto pick = [&](const std::vector<std::string>& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
  };
  std::string line;
  int shape = std::uniform_int_distribution<int>(0, 9)(random);
  if (shape == 0) {
    // Random bytes from an alphabet rich in quotes, white space and line ends.
    static const std::string alphabet = "\"'= \t\r\nfileshadr_mgwtn0129;/\\\xc2\xa0";
    int length = std::uniform_int_distribution<int>(0, 40)(random);
    for (int i = 0; i < length; ++i) {
      char c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
      // Keep the no-break space whole so the file stays UTF-8.
      if (c == '\xc2') {
        line += "\xc2\xa0";
      } else if (c != '\xa0') {
        line += c;
      }
    }
  } else if (shape == 1) {
    line = pick(indents) + "vertices=ListVectorHex(\"" +
           std::string(std::uniform_int_distribution<int>(0, 3000)(random), 'F') + "\");";
  } else {
    line = pick(indents) + pick(keywords) + pick(equals) + pick(values) + pick(tails);
  }
  return line + pick(ends);
}

TEST(VRaySceneParser, FastScanAgreesWithPlainScanOnRandomLines) {
  TempDir dir;
  fs::path path = dir.path() / "random.vrscene";
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    std::string scene;
    int lines = seed % 4 == 0 ? 2000 : 400;
    for (int i = 0; i < lines; ++i) scene += random_line(random);
    // Half of the files end without a line end.
    if (seed % 2 == 1) scene += "  img_file=\"/last/line.exr\"";
    write_file(path, scene);
    std::string expected = reference_outcome(VRaySceneParser(path));
    ASSERT_EQ(expected.rfind("FileError", 0), std::string::npos) << expected;
    for (std::size_t block_size : RANDOM_BLOCK_SIZES) {
      ASSERT_EQ(fast_outcome(path, block_size), expected)
          << "seed " << seed << ", block size " << block_size;
    }
  }
}

TEST(VRaySceneParser, RandomScenesFindAssets) {
  // Guards the differential test itself: the generated lines do reach the
  // patterns, so agreement is not agreement on empty results.
  std::mt19937 random(4);
  std::string scene;
  for (int i = 0; i < 3000; ++i) scene += random_line(random);
  TempDir dir;
  fs::path path = dir.path() / "random.vrscene";
  write_file(path, scene);
  Json result = VRaySceneParser(path).parse_reference();
  EXPECT_GT(result["asset_files"].size(), 5u);
  EXPECT_FALSE(result["frame_start"].is_null());
  EXPECT_FALSE(result["output_width"].is_null());
  EXPECT_FALSE(result["output_file"].is_null());
}

}  // namespace
}  // namespace quillbarrow
