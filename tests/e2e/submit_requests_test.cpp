// What the built tool sends: the request sequence, the submit request of
// each kind of job, the upload listing flags, and how the agent's answers
// to the sending are reported.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/submit_harness.hpp"

namespace quillbarrow::test {
namespace {

using Lines = std::vector<std::string>;

// `expected` with "{job}" replaced by `job_dir`, read as JSON.
Json expected_json(std::string expected, const fs::path& job_dir) {
  const std::string placeholder = "{job}";
  for (std::size_t at = expected.find(placeholder); at != std::string::npos;
       at = expected.find(placeholder, at))
    expected.replace(at, placeholder.size(), job_dir.string());
  return Json::parse(expected);
}

// Compares member by member, order included, with a readable difference.
void expect_same_json(const Json& actual, const Json& expected) {
  EXPECT_EQ(actual.dump(2), expected.dump(2));
}

const std::string PRODUCT_QUESTION =
    "? Select product\n  1) vray\n  2) unreal\n  3) amber\n  4) gromacs\n  5) namd\n"
    "Default: vray\n";
const std::string MACHINE_TYPE_QUESTION =
    "? Select machine type\n  1) cpu-16\n  2) cpu-32\n  3) gpu-a10\nDefault: cpu-16\n";
const std::string MACHINE_COUNT_MESSAGE =
    "? Enter the number of machines to use, (Set '0' to use your default | Max = 10 | Current "
    "default = 2).\n";
const std::string BUDGET_QUESTION =
    "? Enter a value greater than zero to set a credits budget. A value of zero or less will "
    "mean that no credits budget will be set and your submission will only be limited by the "
    "number of credits in your account.\nDefault: 0\n";
const std::string CONFIRM_QUESTION = "? Confirm to submit project?\nDefault: yes\n";
const std::string SENDING = "Sending project submission request to Tavrin service...\n";
const std::string ACCEPTED =
    ACCEPTED_LINES[0] + "\n" + ACCEPTED_LINES[1] + "\n" + ACCEPTED_LINES[2] + "\n";

TEST(Requests, VraySubmissionAnsweredOnStandardInput) {
  AgentSim sim;
  Workspace workspace;
  const fs::path scene = workspace.job_file("scene.vrscene", scene_text(true));
  set_mtime(scene, 1700000000, 250000000);
  const RunResult run =
      workspace.run(sim.url, {"submit", "--project-name", "P", "--job-file", scene.string()},
                    "1\n6.0\n\n2\n3\n12.5\nalert\ny\n");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            BANNER + "Fetching user info...\nFetching product choices...\n" + PRODUCT_QUESTION +
                "Fetching available vray versions...\n"
                "? Select vray version\n  1) 5.1\n  2) 6.0\n  3) 6.2\nDefault: 5.1\n"
                "Fetching available machine types...\n"
                "Input submission name:\n? Submission name\nDefault: scene\n"
                "Parsing scene file...\nParsing scene file completed.\n" +
                MACHINE_TYPE_QUESTION + MACHINE_COUNT_MESSAGE + "Default: 0\n" + BUDGET_QUESTION +
                "? Select an action to trigger once your credits budget is exceeded.\n"
                "  1) alert\n  2) terminate\n  3) suspend\n" +
                CONFIRM_QUESTION + SENDING + ACCEPTED);

  EXPECT_EQ(request_lines(sim), FULL_RUN_REQUESTS);
  for (const Json& line : sim.log_lines()) {
    if (line["method"] != "POST") continue;
    EXPECT_EQ(line["headers"].value("content-type", ""), "application/json") << line.dump();
    if (line["path"] == "/machines") {
      EXPECT_EQ(line["body"], R"({"operation": "render", "app": "vray", "category": "all", )"
                              R"("plugins": []})");
    }
  }

  expect_same_json(kept_submission(sim), expected_json(R"({
    "project_request": {
      "name": "P",
      "submission_name": "scene",
      "description": "",
      "params": {"sys_info": {"meta_info": "qb_cli version:0.37.0", "os": "<os>"}},
      "jobs": [{
        "id": "<job 1>", "name": "scene", "app": "vray", "app_version": "6.0",
        "operation": "render", "path": "/P/scene.vrscene", "plugins": {}, "instances": 3,
        "machine_type": "cpu-32", "credits_budget": {"value": 12.5, "action": "alert"},
        "params": {"remap_file": "scene-1700000000-25.xml", "gpu": false,
                   "output_dir_name": "scene",
                   "output_upload": ["/P/scene/.+", "\\\\P\\\\scene\\\\.+"],
                   "billing_meta": ["vray"]},
        "dependencies": []}],
      "watch_files": {"/P/scene/.+": "{job}/qb_results/scene"}},
    "watch_files": {"/P/scene/.+": "{job}/qb_results/scene"},
    "project_files": {"localRoot": "{job}", "remoteRoot": "/P",
                      "files": ["scene-1700000000-25.xml", "scene.vrscene"]}
  })",
                                                       workspace.job_dir));
  EXPECT_EQ(read_text(workspace.job_dir / "scene-1700000000-25.xml"),
            "<RemapPaths><RemapItem><From>Z:\\assets</From><To>/data/input/assets</To>"
            "</RemapItem></RemapPaths>");
  EXPECT_TRUE(read_text(workspace.job_dir / ".parsed-info").starts_with("{\"asset_files\": ["));
}

struct UnrealCase {
  const char* what;
  std::string input;
  std::string questions;  // the Unreal questions as printed
  std::string job_params;
  std::string watch_files;
};

TEST(Requests, UnrealSubmissionWithAndWithoutDownload) {
  const std::vector<UnrealCase> cases = {
      {"download",
       "-game -log\nn\ny\n{job}/dl\n\n",
       "? Input commandline args (excluding the uproject file arg)\nDefault: \n"
       "? Use Windows OS\nDefault: yes\n? Do want to download the results?\nDefault: yes\n"
       "? Specify the local folder path to download results\nDefault: {job}\n"
       "? Specify the folder path where results get created\nDefault: /P\n",
       R"({"options": "-game -log", "gpu": false, "require_windows": false,
           "output_upload": ["/P/.+", "\\\\P\\\\.+"], "output_dir_name": "game",
           "billing_meta": ["unreal"]})",
       R"({"/P/.+": "{job}/dl"})"},
      {"download to the typed remote folder",
       "\n-game\n\n\n\nout/frames\n",
       "? Input commandline args (excluding the uproject file arg)\nDefault: \n"
       "Input commandline args\n"
       "? Use Windows OS\nDefault: yes\n? Do want to download the results?\nDefault: yes\n"
       "? Specify the local folder path to download results\nDefault: {job}\n"
       "? Specify the folder path where results get created\nDefault: /P\n",
       R"({"options": "-game", "gpu": false, "require_windows": true,
           "output_upload": ["out/frames/.+", "out\\\\frames\\\\.+"], "output_dir_name": "game",
           "billing_meta": ["unreal"]})",
       R"({"out/frames/.+": "{job}"})"},
      {"no download",
       "-game\n\nn\n",
       "? Input commandline args (excluding the uproject file arg)\nDefault: \n"
       "? Use Windows OS\nDefault: yes\n? Do want to download the results?\nDefault: yes\n",
       R"({"options": "-game", "gpu": false, "require_windows": true,
           "output_upload": ["/P/.+", "\\\\P\\\\.+"], "output_dir_name": "game",
           "billing_meta": ["unreal"]})",
       "{}"},
  };
  for (const UnrealCase& c : cases) {
    AgentSim sim;
    Workspace workspace;
    const fs::path job = workspace.job_file("game.uproject", "{\"FileVersion\": 3}\n");
    const auto with_job = [&](std::string text) {
      for (std::size_t at = text.find("{job}"); at != std::string::npos; at = text.find("{job}"))
        text.replace(at, 5, workspace.job_dir.string());
      return text;
    };
    // Every option is given, yet the Unreal questions are asked.
    const RunResult run = workspace.run(
        sim.url,
        {"submit", "--project-name", "P", "--job-file", job.string(), "--product", "unreal",
         "--product-version", "5.4", "--submission-name", "s", "--machine-type", "cpu-16",
         "--machines", "2", "--skip-credits-budget", "--confirm"},
        with_job(c.input));
    EXPECT_EQ(run.exit_status, 0) << c.what;
    EXPECT_EQ(run.out, BANNER + "Fetching user info...\nFetching product choices...\n"
                                "Fetching available unreal versions...\n"
                                "Fetching available machine types...\n" +
                           with_job(c.questions) + SENDING + ACCEPTED)
        << c.what;
    EXPECT_EQ(request_lines(sim), FULL_RUN_REQUESTS) << c.what;
    expect_same_json(kept_submission(sim), expected_json(R"({
      "project_request": {
        "name": "P", "submission_name": "s", "description": "",
        "params": {"sys_info": {"meta_info": "qb_cli version:0.37.0", "os": "<os>"}},
        "jobs": [{
          "id": "<job 1>", "name": "game", "app": "unreal", "app_version": "5.4",
          "operation": "render", "path": "/P/game.uproject", "plugins": {}, "instances": 2,
          "machine_type": "cpu-16", "params": )" + c.job_params + R"(,
          "dependencies": []}],
        "watch_files": )" + c.watch_files + R"(},
      "watch_files": )" + c.watch_files + R"(,
      "project_files": {"localRoot": "{job}", "remoteRoot": "/P", "files": ["game.uproject"]}
    })",
                                                         workspace.job_dir));
  }
}

TEST(Requests, ThreeLineAmberFileBecomesAChainOfSteps) {
  AgentSim sim;
  Workspace workspace;
  const fs::path job = workspace.job_file(
      "run.sh", "pmemd.cuda -O -i min.in\n  pmemd.cuda -O -i heat.in  \npmemd.cuda -O -i prod.in");
  workspace.job_file("__qb_step7", "left by an earlier submission");
  // The machine count question is answered with its default, 1 for Amber.
  const RunResult run = workspace.run(
      sim.url,
      {"submit", "--project-name", "P", "--job-file", job.string(), "--product", "amber",
       "--product-version", "24", "--submission-name", "s", "--machine-type", "gpu-a10",
       "--credits-budget", "25", "--credits-budget-action", "suspend", "--confirm"},
      "\n");
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.out, BANNER + "Fetching user info...\nFetching product choices...\n"
                              "Fetching available amber versions...\n"
                              "Fetching available machine types...\n" +
                         MACHINE_COUNT_MESSAGE + "Default: 1\n" + SENDING + ACCEPTED);
  EXPECT_EQ(request_lines(sim), FULL_RUN_REQUESTS);
  EXPECT_EQ(read_text(workspace.job_dir / "__qb_step1"), "pmemd.cuda -O -i min.in");
  EXPECT_EQ(read_text(workspace.job_dir / "__qb_step2"), "pmemd.cuda -O -i heat.in");
  EXPECT_EQ(read_text(workspace.job_dir / "__qb_step3"), "pmemd.cuda -O -i prod.in");
  EXPECT_FALSE(fs::exists(workspace.job_dir / "__qb_step7"));

  std::string jobs;
  for (int step = 1; step <= 3; ++step) {
    const std::string n = std::to_string(step);
    if (step > 1) jobs += ", ";
    jobs += R"({"id": "<job )" + n + R"(>", "name": "Step )" + n +
            R"(", "app": "amber", "app_version": "24", "operation": "simulation",
               "path": "/P/__qb_step)" + n + R"(", "plugins": {}, "instances": 1,
               "machine_type": "gpu-a10", "credits_budget": {"value": 25.0, "action": "suspend"},
               "params": {"gpu": true, "output_dir_name": "run",
                          "output_upload": ["/P/run/.+", "\\\\P\\\\run\\\\.+"],
                          "billing_meta": ["amber"]},
               "dependencies": )" +
            (step == 1 ? std::string("[]") : "[\"<job " + std::to_string(step - 1) + ">\"]") +
            "}";
  }
  expect_same_json(kept_submission(sim), expected_json(R"({
    "project_request": {
      "name": "P", "submission_name": "s", "description": "",
      "params": {"sys_info": {"meta_info": "qb_cli version:0.37.0", "os": "<os>"}},
      "jobs": [)" + jobs + R"(],
      "watch_files": {"P/.+": "{job}"}},
    "watch_files": {"P/.+": "{job}"},
    "project_files": {"localRoot": "{job}", "remoteRoot": "/P",
                      "files": ["__qb_step1", "__qb_step2", "__qb_step3", "run.sh"]}
  })",
                                                       workspace.job_dir));
}

TEST(Requests, OneLineGromacsFileIsOneJobWithoutStepFiles) {
  AgentSim sim;
  Workspace workspace;
  const fs::path job = workspace.job_file("md.sh", "gmx mdrun -deffnm md\n");
  // An unknown option and a stray word change nothing.
  const RunResult run = workspace.run(
      sim.url, {"submit", "--project-name", "P", "--job-file", job.string(), "--foo", "bar",
                "--product", "gromacs", "--product-version", "2023.3", "--submission-name", "s",
                "--machine-type", "cpu-16", "--machines", "4", "--skip-credits-budget",
                "--confirm"});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(request_lines(sim), FULL_RUN_REQUESTS);
  EXPECT_FALSE(fs::exists(workspace.job_dir / "__qb_step1"));
  expect_same_json(kept_submission(sim), expected_json(R"({
    "project_request": {
      "name": "P", "submission_name": "s", "description": "",
      "params": {"sys_info": {"meta_info": "qb_cli version:0.37.0", "os": "<os>"}},
      "jobs": [{
        "id": "<job 1>", "name": "md", "app": "gromacs", "app_version": "2023.3",
        "operation": "simulation", "path": "/P/md.sh", "plugins": {}, "instances": 4,
        "machine_type": "cpu-16",
        "params": {"gpu": false, "output_dir_name": "md",
                   "output_upload": ["/P/md/.+", "\\\\P\\\\md\\\\.+"],
                   "billing_meta": ["gromacs"]},
        "dependencies": []}],
      "watch_files": {"P/.+": "{job}"}},
    "watch_files": {"P/.+": "{job}"},
    "project_files": {"localRoot": "{job}", "remoteRoot": "/P", "files": ["md.sh"]}
  })",
                                                       workspace.job_dir));
}

TEST(Requests, UploadAndDownloadFlags) {
  struct Case {
    const char* flag;
    std::string project_files;
    std::string watch_files;
  };
  const std::string plain_files = R"({"localRoot": "{job}", "remoteRoot": "/P", "files": [
      "notes.txt", "scene-1700000000-25.xml", "scene.vrscene"]})";
  const std::string default_watch = R"({"/P/scene/.+": "{job}/qb_results/take 1"})";
  const std::vector<Case> cases = {
      {nullptr, plain_files, default_watch},
      {"--upload-all-files",
       R"({"localRoot": "{job}", "remoteRoot": "/P", "files": [
           "notes.txt", "scene-1700000000-25.xml", "scene.vrscene", "tex/deep/bump.png",
           "tex/wood.png"]})",
       default_watch},
      {"--disable-project-upload", "{}", default_watch},
      {"--skip-auto-download", plain_files, "{}"},
  };
  for (const Case& c : cases) {
    AgentSim sim;
    Workspace workspace;
    const fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));
    set_mtime(scene, 1700000000, 250000000);
    for (const char* name : {"notes.txt", ".dotfile", "tex/wood.png", "tex/.hidden.png",
                             "tex/deep/bump.png", ".cache/cached.png"})
      workspace.job_file(name, "x");
    std::vector<std::string> words = {
        "submit",          "--project-name", "P",        "--job-file",        scene.string(),
        "--product",       "vray",           "--product-version", "6.2", "--submission-name",
        "take 1",          "--machine-type", "cpu-16",   "--machines",        "1",
        "--skip-credits-budget", "--confirm"};
    if (c.flag) words.push_back(c.flag);
    const RunResult run = workspace.run(sim.url, words);
    EXPECT_EQ(run.exit_status, 0) << run.out;
    const Json body = kept_submission(sim);
    ASSERT_FALSE(body.is_null());
    const std::string flag = c.flag ? c.flag : "no flag";
    EXPECT_EQ(body["project_request"]["jobs"][0]["params"]["remap_file"], "") << flag;
    expect_same_json(body["project_files"], expected_json(c.project_files, workspace.job_dir));
    expect_same_json(body["watch_files"], expected_json(c.watch_files, workspace.job_dir));
    expect_same_json(body["project_request"]["watch_files"],
                     expected_json(c.watch_files, workspace.job_dir));
    EXPECT_FALSE(body.contains("skip_upload")) << flag;
  }
}

TEST(Requests, AJobFolderOfHiddenNamesOnlyUploadsEverything) {
  AgentSim sim;
  Workspace workspace;
  const fs::path scene = workspace.job_file(".shot.vrscene", scene_text(false));
  set_mtime(scene, 1700000000, 0);
  const RunResult run = workspace.run(
      sim.url, {"submit", "--project-name", "P", "--job-file", scene.string(), "--product",
                "vray", "--product-version", "6.2", "--submission-name", "s", "--machine-type",
                "cpu-16", "--machines", "1", "--skip-credits-budget", "--confirm"});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const Json body = kept_submission(sim);
  ASSERT_FALSE(body.is_null());
  expect_same_json(body["project_files"], expected_json(R"({
      "localRoot": "{job}", "remoteRoot": "/P",
      "files": [".parsed-info", ".shot-1700000000-0.xml", ".shot.vrscene"]})",
                                                        workspace.job_dir));
}

// ------------------------------------------------- agent's answers --

TEST(Sending, AnswersOtherThanAcceptanceAreReported) {
  struct Case {
    const char* what;
    Json scenario;
    Lines lines;  // after the sending line
    int exit_status;
    bool posted;
  };
  const auto submit_reply = [](int status, Json body) {
    return Json{{"overrides", {{"POST /project-submit", {{"status", status}, {"body", body}}}}}};
  };
  const std::string communication =
      "Communication error with Tavrin service (possibly Tavrin service not running): ";
  const Lines refused = {"Submission Failed.", "", "Invalid Request Error:", "Invalid request"};
  auto refused_with = [&](Lines more) {
    Lines lines = refused;
    lines.push_back("");
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  const std::vector<Case> cases = {
      {"400 with two messages",
       submit_reply(400, Json::parse(R"({"errors": [{"message": "first"},
                                                    {"message": "second"}]})")),
       refused_with({"first", "second"}), 1, true},
      {"400 without errors", submit_reply(400, Json::object()), refused, 1, true},
      {"400 with errors that is not an array", submit_reply(400, Json::parse(R"({"errors": 3})")),
       refused, 1, true},
      {"400 with entries without a message",
       submit_reply(400, Json::parse(R"({"errors": [{"code": 7}, "plain", {"message": "m"}]})")),
       refused_with({R"({"code": 7})", R"("plain")", "m"}), 1, true},
      {"503", submit_reply(503, "busy"), {communication + "503 busy"}, 1, true},
      {"500", submit_reply(500, "broken"), {communication + "500 broken"}, 1, true},
      {"502", submit_reply(502, "bad gateway"), {communication + "502 bad gateway"}, 1, true},
      {"202", submit_reply(202, Json::object()),
       {ACCEPTED_LINES[0], ACCEPTED_LINES[1], ACCEPTED_LINES[2]}, 0, true},
      {"credits zero at sending",
       Json{{"credits", 0}},
       {"Error occurred while submitting project. Possible: InsufficientCreditsError: "
        "Insufficient credits balance"},
       1, false},
  };
  for (const Case& c : cases) {
    AgentSim sim(c.scenario);
    Workspace workspace;
    const fs::path job = workspace.job_file("md.sh", "gmx mdrun -deffnm md\n");
    const RunResult run = workspace.run(
        sim.url, {"submit", "--project-name", "P", "--job-file", job.string(), "--product",
                  "gromacs", "--product-version", "2023.3", "--submission-name", "s",
                  "--machine-type", "cpu-16", "--machines", "1", "--skip-credits-budget",
                  "--confirm"});
    EXPECT_EQ(run.exit_status, c.exit_status) << c.what;
    const Lines lines = lines_after_banner(run.out);
    const auto sending = std::find(lines.begin(), lines.end(),
                                   "Sending project submission request to Tavrin service...");
    ASSERT_NE(sending, lines.end()) << c.what << run.out;
    EXPECT_EQ(Lines(sending + 1, lines.end()), c.lines) << c.what;
    std::vector<std::string> expected_requests = FULL_RUN_REQUESTS;
    if (!c.posted) expected_requests.pop_back();
    EXPECT_EQ(request_lines(sim), expected_requests) << c.what;
    EXPECT_EQ(sim.submissions().size(), c.exit_status == 0 ? 1u : 0u) << c.what;
  }
}

}  // namespace
}  // namespace quillbarrow::test
