/*
 * Unit tests for loading layered JSON settings files and for the helpers that pick the per-user,
 * system and lock-file folders. Each SettingsTest gets a fresh temporary folder from SetUp, and
 * write places files under it, so a test can build several config files and pass their paths to
 * load_settings in order, with later paths overriding earlier ones. The error tests expect a
 * SettingsError whose text names the offending file on one line, whatever position that file takes
 * in the list. Tests that depend on XDG variables and HOME change them and then put them back,
 * either through EnvironmentScope or by hand.
 */
#include "quillbarrow/cli/settings.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillbarrow/cli/platform.hpp"
#include "support/unprivileged.hpp"

namespace quillbarrow::cli {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a writable array and
    // dir_ takes the filled-in name; a null return fails SetUp before any test body runs.
    char pattern[] = "/tmp/qb-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // remove_all also clears the folders, FIFOs and links that plant callbacks leave behind.
  void TearDown() override { fs::remove_all(dir_); }

  // Parent folders are created first so names such as "etc/config.json" work, and binary mode
  // writes the content byte for byte; the full path is returned for passing to load_settings.
  fs::path write(const std::string& content, const fs::path& name = "config.json") {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

TEST_F(SettingsTest, MissingFileGivesTheDefaultMapping) {
  // A path that does not exist is passed over, which leaves only the built-in mapping of "Z:" to
  // "/data/input".
  Json settings = load_settings({dir_ / "absent.json"});
  EXPECT_EQ(to_json_text(settings), R"({"path_mappings": {"Z:": "/data/input"}})");
}

TEST_F(SettingsTest, FileValuesTakeEffect) {
  Json settings =
      load_settings({write(R"({"product_default": "amber", "vray_version_default": "6.0"})")});
  EXPECT_EQ(settings["product_default"], "amber");
  EXPECT_EQ(settings["vray_version_default"], "6.0");
  // This file sets no mappings, so the default one survives next to the file's own keys.
  EXPECT_EQ(settings["path_mappings"], Json::object({{"Z:", "/data/input"}}));
  // A file's own mappings drop the default "Z:" entry, and the expected text keeps the file's
  // order, Y: before X:\, rather than a sorted order.
  Json own = load_settings({write(R"({"path_mappings": {"Y:": "/y", "X:\\": "/x"}})")});
  EXPECT_EQ(to_json_text(own["path_mappings"]), R"({"Y:": "/y", "X:\\": "/x"})");
}

TEST_F(SettingsTest, ContentThatIsNotAnObjectNamesTheFile) {
  // The cases are unparsable text, an array, an empty file and a bare string; each one must throw
  // with the path in the text and no newline.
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
  // Plain keys merge key by key, so product_default comes from the system file and the version
  // from the user file. Mappings merge prefix by prefix: Z: takes the user target, S: stays, and
  // U: is appended after the existing entries.
  EXPECT_EQ(to_json_text(load_settings({system, user})),
            R"({"product_default": "vray", "vray_version_default": "6.0", )"
            R"("path_mappings": {"Z:": "/home/z", "S:": "/studio/s", "U:": "/home/u"}})");
  // A system mapping alone replaces the default one; a missing file changes nothing.
  EXPECT_EQ(to_json_text(load_settings({system, dir_ / "absent.json"})["path_mappings"]),
            R"({"Z:": "/studio/z", "S:": "/studio/s"})");
}

// `content` as the text of a "path_mappings" member holding `count`
// mappings "/p<n>" to "/t<n>".
std::string mappings_file(std::size_t count) {
  // For example, mappings_file(2) gives {"path_mappings": {"/p0": "/t0", "/p1": "/t1"}}.
  std::string text = R"({"path_mappings": {)";
  for (std::size_t n = 0; n < count; ++n)
    text += (n ? ", " : "") + ("\"/p" + std::to_string(n) + "\": \"/t" + std::to_string(n) + "\"");
  return text + "}}";
}

TEST_F(SettingsTest, EveryBadFileStopsTheLoadNamingItself) {
  const fs::path good = write(R"({"product_default": "vray"})", "good/config.json");
  // This builds an array nested 100000 levels deep; the test expects it to be rejected as invalid
  // JSON.
  const std::string too_deep = std::string(100000, '[') + std::string(100000, ']');
  // What stands at the bad file's path: a file with this content, or else
  // what `plant` makes there.
  struct Case {
    const char* label;
    std::string content;
    const char* reason;
    // When plant is set, it makes a folder, FIFO or link at the path in place of a file with
    // content.
    void (*plant)(const fs::path&) = nullptr;
  };
  for (const Case& c : {
           Case{"not an object", "[1]", "does not hold a JSON object"},
           Case{"nested too deep", R"({"a": )" + too_deep + "}", "is not valid JSON"},
           Case{"over the size bound", std::string(MAX_SETTINGS_BYTES + 1, ' ') + "{}",
                "is larger than 1048576 bytes"},
           Case{"mappings not an object", R"({"path_mappings": []})",
                R"(has a "path_mappings" member that is not a JSON object)"},
           Case{"a target not a text", R"({"path_mappings": {"Y:": 3}})",
                "has a path mapping whose target is not a text (prefix 'Y:')"},
           Case{"NUL in a target", R"({"path_mappings": {"Y:": "/y\u0000"}})",
                "has a path mapping that holds a control character (prefix 'Y:')"},
           Case{"ESC in a target", R"({"path_mappings": {"Y:": "/y\u001b[2J"}})",
                "has a path mapping that holds a control character (prefix 'Y:')"},
           Case{"CR in a prefix", R"({"path_mappings": {"Y:\r": "/y"}})",
                R"(has a path mapping that holds a control character (prefix 'Y:\r'))"},
           Case{"LF in a prefix", R"({"path_mappings": {"Y:\n": "/y"}})",
                R"(has a path mapping that holds a control character (prefix 'Y:\n'))"},
           Case{"C1 control in a target", R"({"path_mappings": {"Y:": "/y\u0085"}})",
                "has a path mapping that holds a control character (prefix 'Y:')"},
           Case{"too many mappings", mappings_file(MAX_PATH_MAPPINGS + 1),
                "brings the path mappings to more than 1000"},
           Case{"a folder", "", "is a folder, not a file",
                [](const fs::path& path) { fs::create_directory(path); }},
           Case{"a FIFO", "", "is not a regular file (a FIFO, a socket or a device)",
                [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
           Case{"a link to a device", "", "is not a regular file (a FIFO, a socket or a device)",
                [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
           Case{"a loop of links", "", "cannot be opened: Too many levels of symbolic links",
                [](const fs::path& path) { fs::create_symlink(path.filename(), path); }},
       }) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty "bad" folder, because a folder, FIFO or link left by the
    // previous case would make create_directory, mkfifo or create_symlink fail.
    fs::remove_all(dir_ / "bad");
    fs::path bad = dir_ / "bad" / "config.json";
    if (c.plant) {
      fs::create_directories(bad.parent_path());
      c.plant(bad);
    } else {
      bad = write(c.content, "bad/config.json");
    }
    // The bad file is tried both before and after the good one, so every file in the list has to
    // be checked, wherever it stands.
    for (const auto& files : {std::vector<fs::path>{bad, good}, std::vector<fs::path>{good, bad}}) {
      try {
        load_settings(files);
        ADD_FAILURE() << "nothing thrown";
      } catch (const SettingsError& error) {
        const std::string text = error.what();
        // starts_with is used because the text may carry more after the reason, such as a system
        // error message.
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

TEST_F(SettingsTest, TheMappingsOfAllFilesTogetherAreBounded) {
  const fs::path first = write(mappings_file(MAX_PATH_MAPPINGS), "first/config.json");
  // The first file alone reaches the mapping bound exactly, and that is accepted.
  EXPECT_EQ(load_settings({first})["path_mappings"].size(), MAX_PATH_MAPPINGS);
  // The same prefixes again replace the mappings and add none.
  EXPECT_NO_THROW(load_settings({first, first}));
  const fs::path one_more = write(R"({"path_mappings": {"/other": "/o"}})", "more/config.json");
  try {
    // The 1000 mappings from first plus one new prefix make 1001, so the error names one_more, the
    // file that crossed the bound.
    load_settings({first, one_more});
    ADD_FAILURE() << "nothing thrown";
  } catch (const SettingsError& error) {
    EXPECT_EQ(std::string(error.what()), "settings file '" + one_more.string() +
                                             "' brings the path mappings to more than 1000");
  }
}

TEST_F(SettingsTest, AFileThatCannotBeReadNamesItself) {
  const fs::path file = write("{}");
  // All permission bits are cleared, but a privileged user could still read the file, so the load
  // runs through run_unprivileged; the lambda reports whether the expected error arose.
  fs::permissions(file, fs::perms::none);
  const bool refused = test::run_unprivileged(dir_, [&] {
    try {
      load_settings({file});
    } catch (const SettingsError& error) {
      return std::string(error.what()) ==
             "settings file '" + file.string() + "' cannot be opened: Permission denied";
    }
    // Reached only when nothing was thrown, so a successful read makes the test fail.
    return false;
  });
  EXPECT_TRUE(refused);
}

TEST_F(SettingsTest, SystemFilesFollowXdgConfigDirsMostImportantFirst) {
  const char* old_dirs = getenv("XDG_CONFIG_DIRS");
  // The value is copied, because the pointer from getenv may not stay valid after setenv.
  const std::string saved = old_dirs ? old_dirs : "";
  // The list mixes absolute, relative and empty entries, and only the absolute ones are kept, in
  // their given order.
  setenv("XDG_CONFIG_DIRS", "/site/a:relative/b::/site/c", 1);
  EXPECT_EQ(system_config_files(),
            (std::vector<fs::path>{"/site/a/quillbarrow-cli/config.json",
                                   "/site/c/quillbarrow-cli/config.json"}));
  // settings_files lists the system files in reverse, least important first, so the more important
  // ones load later and override; the user file from config_file comes last of all.
  const auto files = settings_files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], fs::path("/site/c/quillbarrow-cli/config.json"));
  EXPECT_EQ(files[1], fs::path("/site/a/quillbarrow-cli/config.json"));
  EXPECT_EQ(files[2], *config_file());
  // An empty XDG_CONFIG_DIRS falls back to /etc/xdg.
  setenv("XDG_CONFIG_DIRS", "", 1);
  EXPECT_EQ(system_config_files(),
            std::vector<fs::path>{"/etc/xdg/quillbarrow-cli/config.json"});
  if (old_dirs) setenv("XDG_CONFIG_DIRS", saved.c_str(), 1); else unsetenv("XDG_CONFIG_DIRS");
}

TEST_F(SettingsTest, AMissingFileOrOneBelowAFileIsPassedOver) {
  write("{}", "plain");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.json");
  // "plain/config.json" lies below a regular file, so it cannot exist; it is passed over in the
  // same way as a missing file and a dangling link.
  EXPECT_NO_THROW(load_settings({dir_ / "absent.json", dir_ / "plain" / "config.json",
                                 dir_ / "dangling.json"}));
}

// Sets environment variables for the length of a test and restores them.
class EnvironmentScope {
 public:
  // Sets `name` to `value`, or unsets it when `value` is null.
  void set(const char* name, const char* value) {
    // The old value is copied into a string before setenv can change what the pointer shows.
    const char* old = getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~EnvironmentScope() {
    // The entries are restored in reverse, so when one name was set several times, the value saved
    // first, the real original, is written last and wins.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The home folder the password database gives for this user.
std::optional<fs::path> password_home() {
  const passwd* entry = getpwuid(getuid());
  // Relative or missing home folders give nullopt, which matches the rule that config_file ignores
  // relative values.
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') return std::nullopt;
  return fs::path(entry->pw_dir);
}

TEST_F(SettingsTest, PerUserFolder) {
  EnvironmentScope environment;
  environment.set("XDG_DATA_HOME", "/xdg/data");
  // The order tried is XDG_DATA_HOME, then HOME plus .local/share, then the password database.
  EXPECT_EQ(config_file(), fs::path("/xdg/data/quillbarrow-cli/config.json"));
  environment.set("XDG_DATA_HOME", "");
  environment.set("HOME", "/home/u");
  EXPECT_EQ(config_file(), fs::path("/home/u/.local/share/quillbarrow-cli/config.json"));
  // Relative values have no meaning: the next place is taken.
  environment.set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(config_file(), fs::path("/home/u/.local/share/quillbarrow-cli/config.json"));
  // Without HOME, the password database names the home folder.
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    // Null unsets HOME; the empty and relative values must be treated the same as an unset one.
    environment.set("HOME", home);
    const auto from_database = password_home();
    ASSERT_TRUE(from_database.has_value()) << "this test needs a password entry for its user";
    EXPECT_EQ(config_file(), *from_database / ".local/share/quillbarrow-cli/config.json");
  }
  // A user without an entry there has no user settings file.
  if (geteuid() == 0) {
    constexpr uid_t UNLISTED_USER = 54321;
    ASSERT_EQ(getpwuid(UNLISTED_USER), nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips the test framework's teardown in the child; exit status 0 means setuid worked
    // and config_file gave no path.
    if (child == 0) _exit(setuid(UNLISTED_USER) == 0 && !config_file() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(Platform, LockFilesFolder) {
  EnvironmentScope environment;
  environment.set("XDG_RUNTIME_DIR", "/run/user/7");
  environment.set("XDG_CACHE_HOME", "/cache");
  environment.set("HOME", "/home/u");
  // The runtime folder is tried first, a relative runtime value is skipped for XDG_CACHE_HOME, and
  // an unset cache folder falls back to HOME plus .cache.
  EXPECT_EQ(lock_files_folder(), fs::path("/run/user/7/quillbarrow-cli/locks"));
  environment.set("XDG_RUNTIME_DIR", "run");
  EXPECT_EQ(lock_files_folder(), fs::path("/cache/quillbarrow-cli/locks"));
  environment.set("XDG_CACHE_HOME", nullptr);
  EXPECT_EQ(lock_files_folder(), fs::path("/home/u/.cache/quillbarrow-cli/locks"));
}

TEST(Platform, FileLastUpdatedText) {
  // The seconds are followed by the fraction's digits with trailing zeros dropped, so .25 gives
  // "25" and .0 gives "0"; 1e17 is printed as a whole number, not in exponent form.
  EXPECT_EQ(file_last_updated_text(1700000000.25), "1700000000-25");
  EXPECT_EQ(file_last_updated_text(1700000000.0), "1700000000-0");
  EXPECT_EQ(file_last_updated_text(1700000000.123456), "1700000000-123456");
  EXPECT_EQ(file_last_updated_text(1e17), "100000000000000000-0");
}

}  // namespace
}  // namespace quillbarrow::cli
