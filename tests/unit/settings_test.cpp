#include "quillbarrow/cli/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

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

  fs::path write(const std::string& content, const fs::path& name = "config.json") {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

TEST_F(SettingsTest, MissingFileGivesTheDefaultMapping) {
  Json settings = load_settings({dir_ / "absent.json"});
  EXPECT_EQ(to_json_text(settings), R"({"path_mappings": {"Z:": "/data/input"}})");
}

TEST_F(SettingsTest, FileValuesTakeEffect) {
  Json settings =
      load_settings({write(R"({"product_default": "amber", "vray_version_default": "6.0"})")});
  EXPECT_EQ(settings["product_default"], "amber");
  EXPECT_EQ(settings["vray_version_default"], "6.0");
  EXPECT_EQ(settings["path_mappings"], Json::object({{"Z:", "/data/input"}}));
  Json own = load_settings({write(R"({"path_mappings": {"Y:": "/y", "X:\\": "/x"}})")});
  EXPECT_EQ(to_json_text(own["path_mappings"]), R"({"Y:": "/y", "X:\\": "/x"})");
}

TEST_F(SettingsTest, ContentThatIsNotAnObjectNamesTheFile) {
  for (const char* content : {"{not json", "[1, 2]", "", "\"text\""}) {
    fs::path path = write(content);
    try {
      load_settings({path});
      ADD_FAILURE() << content;
    } catch (const SettingsError& error) {
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos);
      EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
    }
  }
}

TEST_F(SettingsTest, LaterFilesOverrideEarlierOnesKeyByKeyAndMappingByMapping) {
  const fs::path system = write(R"({"product_default": "vray", "vray_version_default": "5.0",
      "path_mappings": {"Z:": "/studio/z", "S:": "/studio/s"}})", "etc/config.json");
  const fs::path user = write(R"({"vray_version_default": "6.0",
      "path_mappings": {"Z:": "/home/z", "U:": "/home/u"}})", "home/config.json");
  EXPECT_EQ(to_json_text(load_settings({system, user})),
            R"({"product_default": "vray", "vray_version_default": "6.0", )"
            R"("path_mappings": {"Z:": "/home/z", "S:": "/studio/s", "U:": "/home/u"}})");
  // A system mapping alone replaces the default one; a missing file changes nothing.
  EXPECT_EQ(to_json_text(load_settings({system, dir_ / "absent.json"})["path_mappings"]),
            R"({"Z:": "/studio/z", "S:": "/studio/s"})");
  // A "path_mappings" that is not an object replaces whatever came before.
  const fs::path odd = write(R"({"path_mappings": []})", "odd/config.json");
  EXPECT_EQ(load_settings({system, odd})["path_mappings"], Json::array());
}

TEST_F(SettingsTest, OriginsNameTheFileThatSetEachKeyAndEachMappingLast) {
  const fs::path system = write(R"({"product_default": "vray", "vray_version_default": "5.0",
      "path_mappings": {"Z:": "/studio/z", "S:": "/studio/s"}})", "etc/config.json");
  const fs::path user = write(R"({"vray_version_default": "6.0",
      "path_mappings": {"Z:": "/home/z"}})", "home/config.json");
  const fs::path absent = dir_ / "absent.json";
  SettingOrigins origins;
  const Json settings = load_settings({system, absent, user}, origins);
  EXPECT_EQ(settings, load_settings({system, absent, user}));
  EXPECT_EQ(origins.keys, (std::map<std::string, fs::path>{{"product_default", system},
                                                           {"vray_version_default", user},
                                                           {"path_mappings", user}}));
  EXPECT_EQ(origins.mapping_prefixes,
            (std::map<std::string, fs::path>{{"Z:", user}, {"S:", system}}));
  EXPECT_EQ(origins.files_read, (std::vector<fs::path>{system, user}));

  // The built-in mapping has no file; a mapping that is not an object
  // replaces every prefix before it.
  SettingOrigins defaults;
  load_settings({absent}, defaults);
  EXPECT_EQ(defaults.keys, (std::map<std::string, fs::path>{{"path_mappings", {}}}));
  EXPECT_EQ(defaults.mapping_prefixes, (std::map<std::string, fs::path>{{"Z:", {}}}));
  EXPECT_TRUE(defaults.files_read.empty());
  SettingOrigins replaced;
  load_settings({system, write(R"({"path_mappings": []})", "odd/config.json")}, replaced);
  EXPECT_TRUE(replaced.mapping_prefixes.empty());
}

TEST_F(SettingsTest, EveryBadFileStopsTheLoadNamingItself) {
  const fs::path good = write(R"({"product_default": "vray"})", "good/config.json");
  const std::string too_deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* label;
    std::string content;
    const char* reason;
  };
  for (const Case& c : {
           Case{"not an object", "[1]", "does not hold a JSON object"},
           Case{"nested too deep", R"({"a": )" + too_deep + "}", "is not valid JSON"},
           Case{"over the size bound", std::string(MAX_SETTINGS_BYTES + 1, ' ') + "{}",
                "is larger than 1048576 bytes"},
       }) {
    SCOPED_TRACE(c.label);
    const fs::path bad = write(c.content, "bad/config.json");
    for (const auto& files : {std::vector<fs::path>{bad, good}, std::vector<fs::path>{good, bad}}) {
      try {
        load_settings(files);
        ADD_FAILURE() << "nothing thrown";
      } catch (const SettingsError& error) {
        const std::string text = error.what();
        EXPECT_TRUE(text.starts_with("settings file '" + bad.string() + "' " + c.reason)) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos);
      }
    }
  }
  // Exactly at the bound is still read.
  const fs::path fitting =
      write("{}" + std::string(MAX_SETTINGS_BYTES - 2, ' '), "fitting/config.json");
  EXPECT_NO_THROW(load_settings({fitting}));
}

TEST_F(SettingsTest, SystemFilesFollowXdgConfigDirsMostImportantFirst) {
  const char* old_dirs = getenv("XDG_CONFIG_DIRS");
  const std::string saved = old_dirs ? old_dirs : "";
  setenv("XDG_CONFIG_DIRS", "/site/a:relative/b::/site/c", 1);
  EXPECT_EQ(system_config_files(),
            (std::vector<fs::path>{"/site/a/quillbarrow-cli/config.json",
                                   "/site/c/quillbarrow-cli/config.json"}));
  const auto files = settings_files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], fs::path("/site/c/quillbarrow-cli/config.json"));
  EXPECT_EQ(files[1], fs::path("/site/a/quillbarrow-cli/config.json"));
  EXPECT_EQ(files[2], config_file());
  setenv("XDG_CONFIG_DIRS", "", 1);
  EXPECT_EQ(system_config_files(),
            std::vector<fs::path>{"/etc/xdg/quillbarrow-cli/config.json"});
  if (old_dirs) setenv("XDG_CONFIG_DIRS", saved.c_str(), 1); else unsetenv("XDG_CONFIG_DIRS");
}

TEST_F(SettingsTest, AFolderInPlaceOfTheFileIsPassedOver) {
  fs::create_directory(dir_ / "config.json");
  EXPECT_NO_THROW(load_settings({dir_ / "config.json"}));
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
