/*
 * Tests the `config show` command by writing settings files into a temporary folder and running
 * run_config_show with its output and error streams captured in strings. The fixture's write
 * helper places a file under the folder, and show returns the exit status with both captured
 * texts. The tests check the plain listing (each setting with the file it came from, then the
 * files in reading order), the JSON form of the same data, the built-in path mapping when no file
 * exists, and the single error line for a file that is not a JSON object.
 */
#include "quillbarrow/cli/config_command.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.hpp"

namespace quillbarrow::cli {
namespace {

namespace fs = std::filesystem;

class ConfigShow : public ::testing::Test {
 protected:
  // Creates any missing parent folders first, so names with subfolders such as "etc/config.json"
  // work, and writes in binary so the bytes are exactly `content`.
  fs::path write(const fs::path& name, const std::string& content) const {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete before show reads it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Runs `config show` over `files`: exit status, standard output, standard
  // error.
  std::tuple<int, std::string, std::string> show(const std::vector<fs::path>& files,
                                                 bool json) const {
    std::ostringstream out;
    std::ostringstream err;
    // The files are handed over in the order the command reads them; a later file overrides an
    // earlier one.
    ConfigEnvironment environment{out, err, files};
    const int status = run_config_show(ConfigArgs{json}, environment);
    return {status, out.str(), err.str()};
  }

  // Every file a test writes lives under this folder, one per test.
  test::TempDir dir_;
};

TEST_F(ConfigShow, EachSettingWithTheFileItCameFrom) {
  // Both files set the "Z:" prefix; since user comes after system in the list, its "/home/z" wins,
  // while "S:" is set only here.
  const fs::path system = write("etc/config.json", R"({"product_default": "vray",
      "path_mappings": {"Z:": "/studio/z", "S:": "/studio/s"}})");
  const fs::path user = write("home/config.json", R"({"vray_version_default": "6.0",
      "path_mappings": {"Z:": "/home/z"}})");
  // Never created, so it must be listed as "(not present)" without failing the run.
  const fs::path absent = dir_ / "none/config.json";
  const std::vector<fs::path> files = {absent, system, user};

  const auto [status, out, err] = show(files, false);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  // Each setting line ends with its source file in parentheses; path_mappings gets one line per
  // prefix, each naming the file that set that prefix.
  EXPECT_EQ(out, "product_default: \"vray\"  (" + system.string() + ")\n" +
                     "path_mappings[\"Z:\"]: \"/home/z\"  (" + user.string() + ")\n" +
                     "path_mappings[\"S:\"]: \"/studio/s\"  (" + system.string() + ")\n" +
                     "vray_version_default: \"6.0\"  (" + user.string() + ")\n"
                     "\n"
                     "Settings files, in the order they are read (a later one wins):\n" +
                     "  " + absent.string() + "  (not present)\n" +
                     "  " + system.string() + "  (read)\n" +
                     "  " + user.string() + "  (read)\n");

  const auto [json_status, json_out, json_err] = show(files, true);
  EXPECT_EQ(json_status, 0);
  EXPECT_EQ(json_err, "");
  // In JSON each setting is an object with "value" and "from"; for path_mappings "from" is the
  // user file here, and "from_by_prefix" gives the source of each prefix.
  EXPECT_EQ(json_out,
            R"({"product_default": {"value": "vray", "from": ")" + system.string() +
                R"("}, "path_mappings": {"value": {"Z:": "/home/z", "S:": "/studio/s"}, )"
                R"("from": ")" + user.string() + R"(", "from_by_prefix": {"Z:": ")" +
                user.string() + R"(", "S:": ")" + system.string() +
                R"("}}, "vray_version_default": {"value": "6.0", "from": ")" + user.string() +
                "\"}}\n");
}

TEST_F(ConfigShow, WithoutFilesOnlyTheDefaultMapping) {
  const fs::path absent = dir_ / "config.json";
  // With no file present, the only setting is the built-in mapping of "Z:" to "/data/input",
  // marked "(default)".
  EXPECT_EQ(std::get<1>(show({absent}, false)),
            "path_mappings[\"Z:\"]: \"/data/input\"  (default)\n\n"
            "Settings files, in the order they are read (a later one wins):\n  " +
                absent.string() + "  (not present)\n");
  EXPECT_EQ(std::get<1>(show({absent}, true)),
            R"({"path_mappings": {"value": {"Z:": "/data/input"}, "from": "default", )"
            R"("from_by_prefix": {"Z:": "default"}}})"
            "\n");
  // An empty mapping is one line.
  for (const std::string mapping : {"{}"}) {
    // The mapping text becomes the whole path_mappings value, and an empty object is printed as it
    // stands rather than as per-prefix lines.
    const fs::path odd = write("odd/config.json", R"({"path_mappings": )" + mapping + "}");
    EXPECT_TRUE(std::get<1>(show({odd}, false))
                    .starts_with("path_mappings: " + mapping + "  (" + odd.string() + ")\n\n"))
        << mapping;
  }
}

TEST_F(ConfigShow, ARefusedFileIsOneErrorLine) {
  // "[1]" parses as JSON but is an array, so the file is refused.
  const fs::path bad = write("config.json", "[1]");
  const auto [status, out, err] = show({bad}, true);
  // A refused file gives status 1 and no output, even in JSON mode.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "Error: settings file '" + bad.string() + "' does not hold a JSON object\n");
}

}  // namespace
}  // namespace quillbarrow::cli
