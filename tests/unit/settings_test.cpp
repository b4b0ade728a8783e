#include "quillbarrow/cli/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "quillbarrow/cli/platform.hpp"

namespace quillbarrow::cli {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qb-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& content) {
    fs::path path = dir_ / "config.json";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

TEST_F(SettingsTest, MissingFileGivesTheDefaultMapping) {
  Json settings = load_settings(dir_ / "absent.json");
  EXPECT_EQ(to_json_text(settings), R"({"path_mappings": {"Z:": "/data/input"}})");
}

TEST_F(SettingsTest, FileValuesTakeEffect) {
  Json settings = load_settings(write(R"({"product_default": "amber", "vray_version_default": "6.0"})"));
  EXPECT_EQ(settings["product_default"], "amber");
  EXPECT_EQ(settings["vray_version_default"], "6.0");
  EXPECT_EQ(settings["path_mappings"], Json::object({{"Z:", "/data/input"}}));
  Json own = load_settings(write(R"({"path_mappings": {"Y:": "/y", "X:\\": "/x"}})"));
  EXPECT_EQ(to_json_text(own["path_mappings"]), R"({"Y:": "/y", "X:\\": "/x"})");
}

TEST_F(SettingsTest, ContentThatIsNotAnObjectNamesTheFile) {
  for (const char* content : {"{not json", "[1, 2]", "", "\"text\""}) {
    fs::path path = write(content);
    try {
      load_settings(path);
      ADD_FAILURE() << content;
    } catch (const SettingsError& error) {
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos);
      EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
    }
  }
}

TEST_F(SettingsTest, AFolderInPlaceOfTheFileIsPassedOver) {
  fs::create_directory(dir_ / "config.json");
  EXPECT_NO_THROW(load_settings(dir_ / "config.json"));
}

TEST_F(SettingsTest, PerUserFolder) {
  const char* old_xdg = getenv("XDG_DATA_HOME");
  std::string saved = old_xdg ? old_xdg : "";
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(config_file(), fs::path("/xdg/data/quillbarrow-cli/config.json"));
  setenv("XDG_DATA_HOME", "", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(config_file(), fs::path("/home/u/.local/share/quillbarrow-cli/config.json"));
  if (old_xdg) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

TEST(Platform, FileLastUpdatedText) {
  EXPECT_EQ(file_last_updated_text(1700000000.25), "1700000000-25");
  EXPECT_EQ(file_last_updated_text(1700000000.0), "1700000000-0");
  EXPECT_EQ(file_last_updated_text(1700000000.123456), "1700000000-123456");
  EXPECT_EQ(file_last_updated_text(1e17), "100000000000000000-0");
}

}  // namespace
}  // namespace quillbarrow::cli
