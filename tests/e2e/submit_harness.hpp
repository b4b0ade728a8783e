#pragma once
// Running the built tool's `submit` against the stand-in agent: a fresh
// workspace (home folder, settings folder, job folder) per test, the tool
// run in plain mode with its answers on standard input, and readers for what
// came out: the lines after the banner, the requests the agent received and
// the submission it kept, with the random parts put in a stable form.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quillbarrow/text/json_text.hpp"
#include "support/agent_sim.hpp"
#include "support/cli_runner.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::test {

namespace fs = std::filesystem;

inline const std::string ACCEPTED_LINES[] = {
    "Project submission accepted.",
    "Tavrin service will start uploading the project files and submission of project to "
    "Quillbarrow system in the background.",
    "You can view your project submission's upload progress using Tavrin"};

inline const std::string MACHINE_COUNT_MESSAGE =
    "? Enter the number of machines to use, (Set '0' to use your default | Max = 10 | Current "
    "default = 2).\n";
inline const std::string SENDING = "Sending project submission request to Tavrin service...\n";
inline const std::string ACCEPTED =
    ACCEPTED_LINES[0] + "\n" + ACCEPTED_LINES[1] + "\n" + ACCEPTED_LINES[2] + "\n";

// `expected` with "{job}" replaced by `job_dir`, read as JSON.
inline Json expected_json(std::string expected, const fs::path& job_dir) {
  const std::string placeholder = "{job}";
  for (std::size_t at = expected.find(placeholder); at != std::string::npos;
       at = expected.find(placeholder, at))
    expected.replace(at, placeholder.size(), job_dir.string());
  return Json::parse(expected);
}

// The request of an Unreal submission of {job}/game.uproject as project "P",
// submission "s", version 5.4 on two cpu-16 machines, with the given job
// "params" and "watch_files" (JSON texts).
inline Json expected_unreal_request(const std::string& job_params, const std::string& watch_files,
                                    const fs::path& job_dir) {
  return expected_json(R"({
      "project_request": {
        "name": "P", "submission_name": "s", "description": "",
        "params": {"sys_info": {"meta_info": "qb_cli version:0.37.0", "os": "<os>"}},
        "jobs": [{
          "id": "<job 1>", "name": "game", "app": "unreal", "app_version": "5.4",
          "operation": "render", "path": "/P/game.uproject", "plugins": {}, "instances": 2,
          "machine_type": "cpu-16", "params": )" + job_params + R"(,
          "dependencies": []}],
        "watch_files": )" + watch_files + R"(},
      "watch_files": )" + watch_files + R"(,
      "project_files": {"localRoot": "{job}", "remoteRoot": "/P", "files": ["game.uproject"]}
    })",
                       job_dir);
}

// Compares member by member, order included, with a readable difference.
inline void expect_same_json(const Json& actual, const Json& expected) {
  EXPECT_EQ(actual.dump(2), expected.dump(2));
}

// Whether `lines` holds `wanted` as one whole line.
inline bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Sets the modification time of `file` to `seconds` + `nanoseconds`.
inline void set_mtime(const fs::path& file, long seconds, long nanoseconds) {
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// "METHOD path" of every request the agent received, oldest first.
inline std::vector<std::string> request_lines(const AgentSim& sim) {
  std::vector<std::string> lines;
  for (const Json& line : sim.log_lines())
    lines.push_back(line["method"].get<std::string>() + " " + line["path"].get<std::string>());
  return lines;
}

// The requests of one full run that ends with a submission: the four
// questions to the agent, each after its login check, then the sending.
inline const std::vector<std::string> FULL_RUN_REQUESTS = {
    "GET /auth", "GET /user-info",    "GET /auth", "GET /products",        "GET /auth",
    "GET /products", "GET /auth",     "POST /machines", "GET /auth",       "GET /credits-info",
    "POST /project-submit"};

// The operating system text of "sys_info" as this machine gives it.
inline std::string os_text() {
  utsname name{};
  ::uname(&name);
  return std::string(name.sysname) + "-" + name.release + "-" + name.machine;
}

// `body` (a submit request) with its random and machine-dependent parts in
// a stable form: job ids become "<job N>" in job order (the dependencies
// with them), the "os" of "sys_info" is checked and becomes "<os>", and the
// file list is sorted (the tool lists files in the file system's order).
inline Json stable_form(Json body) {
  std::map<std::string, std::string> ids;
  Json& request = body["project_request"];
  for (Json& job : request["jobs"]) {
    const std::string id = job["id"].get<std::string>();
    EXPECT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id[14], '4') << "not a version-4 UUID: " << id;
    const std::string stable = "<job " + std::to_string(ids.size() + 1) + ">";
    ids[id] = stable;
    job["id"] = stable;
  }
  for (Json& job : request["jobs"]) {
    for (Json& dependency : job["dependencies"]) {
      const auto found = ids.find(dependency.get<std::string>());
      dependency = found == ids.end() ? std::string("<unknown job>") : found->second;
    }
  }
  Json& sys_info = request["params"]["sys_info"];
  EXPECT_EQ(sys_info["os"], os_text());
  sys_info["os"] = "<os>";
  Json& project_files = body["project_files"];
  if (project_files.contains("files")) {
    std::vector<std::string> files = project_files["files"];
    std::sort(files.begin(), files.end());
    project_files["files"] = files;
  }
  return body;
}

// The one submission the agent kept, in its stable form; null (and a
// failure) when it kept none or several.
inline Json kept_submission(const AgentSim& sim) {
  const auto files = sim.submissions();
  if (files.size() != 1) {
    ADD_FAILURE() << "the agent kept " << files.size() << " submissions";
    return nullptr;
  }
  return stable_form(Json::parse(read_text(files[0])));
}

// A fresh home folder, settings folder and job folder, and the tool run in
// them.
class Workspace {
 public:
  Workspace() { fs::create_directories(job_dir); }

  // Writes `text` to `name` in the job folder; returns its absolute path.
  fs::path job_file(const std::string& name, const std::string& text) const {
    const fs::path file = job_dir / name;
    write_text(file, text);
    return file;
  }

  // Writes the settings file.
  void settings(const std::string& text) const { write_text(settings_file, text); }
  // Writes the system-wide settings file.
  void system_settings(const std::string& text) const {
    fs::create_directories(system_settings_file.parent_path());
    write_text(system_settings_file, text);
  }

  // The environment the tool runs in: the agent at `agent_url`, and the
  // home, data, settings and runtime folders of this workspace.
  Environment environment(const std::string& agent_url) const {
    return {{"QUILLBARROW_AGENT_URL", agent_url},
            {"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", data_dir.string()},
            {"XDG_CONFIG_DIRS", system_config_dir.string()},
            {"XDG_RUNTIME_DIR", runtime_dir.string()},
            {"NO_COLOR", "1"}};
  }

  // Runs the tool with `words`, answering from `input`, against the agent
  // at `agent_url`, in environment(). `prefix` is put before the program
  // (a wrapper such as a shell that redirects its output).
  RunResult run(const std::string& agent_url, const std::vector<std::string>& words,
                const std::string& input = {}, const fs::path& cwd = {},
                const std::vector<std::string>& prefix = {}) const {
    std::vector<std::string> argv = prefix;
    argv.push_back(QB_CLI_BINARY);
    argv.insert(argv.end(), words.begin(), words.end());
    return run_process(argv, input, environment(agent_url), std::chrono::seconds(120), cwd);
  }

 private:
  TempDir root_;

 public:
  const fs::path data_dir = root_ / "data";
  const fs::path settings_file = data_dir / "quillbarrow-cli" / "config.json";
  const fs::path system_config_dir = root_ / "xdg";
  const fs::path system_settings_file = system_config_dir / "quillbarrow-cli" / "config.json";
  const fs::path job_dir = root_ / "job";
  // $XDG_RUNTIME_DIR, where the job folder's lock file is made.
  const fs::path runtime_dir = root_ / "runtime";
};

// A small scene: one asset below "Z:" (a remap item with the default
// mappings) when `with_remap_item`, else only a relative asset.
inline std::string scene_text(bool with_remap_item) {
  std::string text =
      "SettingsOutput out {\n  img_width=640;\n  img_height=480;\n"
      "  img_file=\"/renders/beauty.exr\";\n  anim_start=1;\n  anim_end=3;\n}\n";
  text += with_remap_item ? "BitmapBuffer tex {\n  file=\"Z:/assets/wood.png\";\n}\n"
                          : "BitmapBuffer tex {\n  file=\"tex/wood.png\";\n}\n";
  return text;
}

// A workspace with a V-Ray scene and the options that answer every
// question but the ones a test is about.
struct VraySetup {
  Workspace workspace;
  fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));

  std::vector<std::string> words(std::vector<std::string> extra) const {
    std::vector<std::string> words = {"submit",          "--project-name", "P",
                                      "--job-file",      scene.string(),   "--product",
                                      "vray",            "--product-version", "6.0",
                                      "--submission-name", "take 1"};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  }
};

}  // namespace quillbarrow::test
