// The built tool's command line, settings and the submit flow's checks and
// questions up to the confirmation, against the stand-in agent, in plain
// mode with answers on standard input.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/submit_harness.hpp"
#include "support/test_server.hpp"

namespace quillbarrow::test {
namespace {

using Lines = std::vector<std::string>;

// The built-in scenario with `member` replaced.
Json scenario_with(const std::string& member, Json value) {
  Json scenario = Json::object();
  scenario[member] = std::move(value);
  return scenario;
}

Json user_info(Json verticals, double credits) {
  Json info = Json::object();
  info["business_verticals"] = std::move(verticals);
  info["credits_available"] = credits;
  info["max_throughput"] = 10;
  info["job_throughput_limit"] = 2;
  return info;
}

Json machine(const std::string& id, bool is_default, bool gpu) {
  return Json{{"id", id}, {"name", id + " machine"}, {"is_default", is_default}, {"gpu", gpu}};
}

const std::string PRODUCT_QUESTION_ALL =
    "? Select product\n  1) vray\n  2) unreal\n  3) amber\n  4) gromacs\n  5) namd\n"
    "Default: vray\n";
const std::string BUDGET_MESSAGE =
    "? Enter a value greater than zero to set a credits budget. A value of zero or less will "
    "mean that no credits budget will be set and your submission will only be limited by the "
    "number of credits in your account.";
const std::string ACTION_MESSAGE =
    "? Select an action to trigger once your credits budget is exceeded.";

bool has_line(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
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

// ----------------------------------------------------- command line --

TEST(ToolCommandLine, NoWordsPrintsTheHelpOnStandardErrorAndEndsWithOne) {
  Workspace workspace;
  const RunResult run = workspace.run("http://127.0.0.1:9", {});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, BANNER);
  EXPECT_TRUE(run.err.starts_with("usage: quillbarrow-cli")) << run.err;
  EXPECT_NE(run.err.find("example usage: quillbarrow-cli submit <project name> <path to sh script>"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Submit a project"), std::string::npos) << run.err;
}

TEST(ToolCommandLine, MalformedMachineCountIsAUsageError) {
  Workspace workspace;
  const RunResult run = workspace.run("http://127.0.0.1:9", {"submit", "--machines", "two"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, BANNER);
  const Lines err = split_lines(run.err);
  ASSERT_GE(err.size(), 2u) << run.err;
  EXPECT_TRUE(err.front().starts_with("usage: quillbarrow-cli submit")) << run.err;
  EXPECT_NE(err.back().find("--machines"), std::string::npos) << run.err;
  EXPECT_NE(err.back().find("two"), std::string::npos) << run.err;
}

TEST(ToolCommandLine, SubmitHelpListsTheOptionsInOrderAndEndsWithZero) {
  Workspace workspace;
  const RunResult run = workspace.run("http://127.0.0.1:9", {"submit", "--help"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(run.out.starts_with(BANNER)) << run.out;
  std::size_t at = BANNER.size();
  for (const char* option :
       {"--project-name", "--job-file", "--skip-auto-download", "--disable-project-upload",
        "--product", "--product-version", "--machine-type", "--submission-name", "--machines",
        "--confirm", "--skip-credits-budget", "--credits-budget", "--credits-budget-action",
        "--upload-all-files"}) {
    // An option's line: its name, then its value name or its help text.
    const std::size_t found = std::min(run.out.find(std::string("\n  ") + option + " ", at),
                                       run.out.find(std::string("\n  ") + option + "\n", at));
    ASSERT_NE(found, std::string::npos) << option << " missing or out of order:\n" << run.out;
    at = found;
  }
}

// ---------------------------------------------------------- settings --

TEST(Settings, AFileThatIsNotAJsonObjectStopsWithOneErrorLine) {
  for (const std::string text : {"[1, 2]", "{\"product_default\": ", "\"vray\""}) {
    AgentSim sim;
    VraySetup setup;
    setup.workspace.settings(text);
    const RunResult run = setup.workspace.run(sim.url, setup.words({"--confirm"}));
    EXPECT_EQ(run.exit_status, 1) << text;
    const Lines lines = lines_after_banner(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_TRUE(lines[0].starts_with("Error: ")) << lines[0];
    EXPECT_NE(lines[0].find(setup.workspace.settings_file.string()), std::string::npos)
        << lines[0];
    EXPECT_TRUE(request_lines(sim).empty()) << text;
  }
}

TEST(Settings, SystemMappingsReachTheRemapFileAndTheUsersOverrideThem) {
  struct Case {
    const char* label;
    const char* user_settings;  // none when null
    const char* target;         // where "Z:/assets" is mapped to
  };
  for (const Case& c : {Case{"system file alone", nullptr, "/studio/input/assets"},
                        Case{"user's mapping wins", R"({"path_mappings": {"Z:": "/mine"}})",
                             "/mine/assets"},
                        Case{"user's other keys keep the system's mapping",
                             R"({"product_default": "vray"})", "/studio/input/assets"}}) {
    SCOPED_TRACE(c.label);
    AgentSim sim;
    Workspace workspace;
    const fs::path scene = workspace.job_file("scene.vrscene", scene_text(true));
    workspace.system_settings(R"({"path_mappings": {"Z:": "/studio/input"}})");
    if (c.user_settings) workspace.settings(c.user_settings);
    const RunResult run = workspace.run(
        sim.url, {"submit", "--project-name", "P", "--job-file", scene.string(), "--product",
                  "vray", "--product-version", "6.0", "--submission-name", "s", "--machine-type",
                  "cpu-16", "--machines", "1", "--skip-credits-budget", "--confirm"});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    std::vector<std::string> remap_texts;
    for (const auto& entry : fs::directory_iterator(workspace.job_dir)) {
      if (entry.path().extension() == ".xml") remap_texts.push_back(read_text(entry.path()));
    }
    ASSERT_EQ(remap_texts.size(), 1u);
    EXPECT_EQ(remap_texts[0], std::string("<RemapPaths><RemapItem><From>Z:\\assets</From><To>") +
                                  c.target + "</To></RemapItem></RemapPaths>");
  }
}

TEST(Settings, ASystemFileThatIsNotAJsonObjectStopsWithOneErrorLine) {
  AgentSim sim;
  VraySetup setup;
  setup.workspace.system_settings("[1, 2]");
  setup.workspace.settings(R"({"product_default": "vray"})");
  const RunResult run = setup.workspace.run(sim.url, setup.words({"--confirm"}));
  EXPECT_EQ(run.exit_status, 1);
  const Lines lines = lines_after_banner(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  EXPECT_EQ(lines[0], "Error: settings file '" + setup.workspace.system_settings_file.string() +
                          "' does not hold a JSON object");
  EXPECT_TRUE(request_lines(sim).empty());
}

TEST(Settings, ProductAndVersionDefaultsComeFromTheSettingsFile) {
  AgentSim sim;
  Workspace workspace;
  workspace.settings(R"({"product_default": "amber", "amber_version_default": "24"})");
  const fs::path job = workspace.job_file("run.sh", "pmemd.cuda -O -i md.in\n");
  // Empty lines take the defaults of the product and version questions.
  const RunResult run = workspace.run(
      sim.url,
      {"submit", "--project-name", "P", "--job-file", job.string(), "--submission-name", "s",
       "--machine-type", "cpu-16", "--machines", "1", "--skip-credits-budget", "--confirm"},
      "\n\n");
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(run.out.find("? Select product\n  1) vray\n  2) unreal\n  3) amber\n  4) gromacs\n"
                         "  5) namd\nDefault: amber\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Default: 24\n"), std::string::npos) << run.out;
  const Json body = kept_submission(sim);
  ASSERT_FALSE(body.is_null());
  EXPECT_EQ(body["project_request"]["jobs"][0]["app"], "amber");
  EXPECT_EQ(body["project_request"]["jobs"][0]["app_version"], "24");
}

TEST(Settings, ASingleVersionIsTakenWithoutAQuestionWhateverTheSettingsSay) {
  Json products = Json::parse(R"([
      {"app_type": "gromacs", "version": "2024.1", "name": "GROMACS",
       "business_vertical": "pharma", "compatible_modules": []}])");
  AgentSim sim(scenario_with("products", products));
  Workspace workspace;
  workspace.settings(R"({"gromacs_version_default": "2023.3"})");
  const fs::path job = workspace.job_file("run.sh", "gmx mdrun -deffnm md\n");
  const RunResult run = workspace.run(
      sim.url, {"submit", "--project-name", "P", "--job-file", job.string(), "--product",
                "gromacs", "--submission-name", "s", "--machine-type", "cpu-16", "--machines",
                "1", "--skip-credits-budget", "--confirm"});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const Lines lines = lines_after_banner(run.out);
  const Lines expected = {"Fetching user info...",
                          "Fetching product choices...",
                          "Fetching available gromacs versions...",
                          "Fetching available machine types...",
                          "Sending project submission request to Tavrin service...",
                          ACCEPTED_LINES[0],
                          ACCEPTED_LINES[1],
                          ACCEPTED_LINES[2]};
  EXPECT_EQ(lines, expected);
  const Json body = kept_submission(sim);
  ASSERT_FALSE(body.is_null());
  EXPECT_EQ(body["project_request"]["jobs"][0]["app_version"], "2024.1");
}

// ------------------------------------------------------ early checks --

TEST(EarlyChecks, OptionsAndJobFileAreCheckedInOrderBeforeAnythingElse) {
  AgentSim sim;
  Workspace workspace;
  const fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));
  const fs::path old_step = workspace.job_file("__qb_step1", "old");
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  const std::string absent = (workspace.job_dir / "absent.vrscene").string();
  const std::vector<Case> cases = {
      {{"--job-file", scene.string()}, "Error: '--project-name' argument not passed."},
      {{"--project-name", "", "--job-file", scene.string()},
       "Error: '--project-name' argument not passed."},
      // The project name is checked before the job file, even a bad one.
      {{"--job-file", "scene.vrscene"}, "Error: '--project-name' argument not passed."},
      {{"--project-name", "P"}, "Error: '--job-file' argument not passed"},
      {{"--project-name", "P", "--job-file", ""}, "Error: '--job-file' argument not passed"},
      {{"--project-name", "P", "--job-file", "scene.vrscene"},
       "Error: job file should be absolute path"},
      {{"--project-name", "P", "--job-file", "absent.vrscene"},
       "Error: job file should be absolute path"},
      {{"--project-name", "P", "--job-file", workspace.job_dir.string()},
       "Error: job file should be a path to a file"},
      {{"--project-name", "P", "--job-file", absent}, "Error: job file should be a path to a file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"submit"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // Run in the job folder, so that the relative path names a real file.
    const RunResult run = workspace.run(sim.url, words, "", workspace.job_dir);
    EXPECT_EQ(run.exit_status, 1) << c.line;
    EXPECT_EQ(lines_after_banner(run.out), Lines{c.line});
    EXPECT_TRUE(fs::exists(old_step)) << c.line << ": a step file was deleted";
  }
  EXPECT_TRUE(request_lines(sim).empty());
}

TEST(EarlyChecks, AgentNotRunningStillClearsStepFilesThenReportsTheCommunicationError) {
  Workspace workspace;
  const fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));
  for (const char* name : {"__qb_step1", "__qb_step12", "__qb_stepx"}) workspace.job_file(name, "x");
  workspace.job_file("_qb_step1", "kept");
  workspace.job_file("sub/__qb_step1", "kept");
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port());
  const RunResult run =
      workspace.run(url, {"submit", "--project-name", "P", "--job-file", scene.string()});
  EXPECT_EQ(run.exit_status, 1);
  const Lines lines = lines_after_banner(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0], "Fetching user info...");
  EXPECT_EQ(lines[1],
            "Communication error with Tavrin service (possibly Tavrin service not running): "
            "Unexpected error communicating with Tavrin.Please start Tavrin and");
  EXPECT_EQ(lines[2], "retry.");
  EXPECT_EQ(lines[3], "");
  EXPECT_TRUE(lines[4].starts_with("(Network error: ") && lines[4].ends_with(")")) << lines[4];
  for (const char* name : {"__qb_step1", "__qb_step12", "__qb_stepx"})
    EXPECT_FALSE(fs::exists(workspace.job_dir / name)) << name;
  EXPECT_TRUE(fs::exists(workspace.job_dir / "_qb_step1"));
  EXPECT_TRUE(fs::exists(workspace.job_dir / "sub" / "__qb_step1"));
}

// ----------------------------------------------- account and product --

TEST(Account, LoginAndBalanceStops) {
  struct Case {
    const char* what;
    Json scenario;
    Lines lines;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"logged out",
       scenario_with("overrides", {{"GET /auth", {{"status", 401}}}}),
       {"Fetching user info...",
        "Authentication error: User validation failed, please ensure to login into Tavrin"},
       {"GET /auth"}},
      {"negative balance",
       scenario_with("user_info", user_info({"media", "pharma"}, -0.5)),
       {"Fetching user info...", "Not enough credits to submit job (Credits: -0.5)"},
       {"GET /auth", "GET /user-info"}},
      {"negative whole balance",
       scenario_with("user_info", user_info({"media", "pharma"}, -3)),
       {"Fetching user info...", "Not enough credits to submit job (Credits: -3.0)"},
       {"GET /auth", "GET /user-info"}},
  };
  for (const Case& c : cases) {
    AgentSim sim(c.scenario);
    VraySetup setup;
    const RunResult run = setup.workspace.run(sim.url, setup.words({"--confirm"}));
    EXPECT_EQ(run.exit_status, 1) << c.what;
    EXPECT_EQ(lines_after_banner(run.out), c.lines) << c.what;
    EXPECT_EQ(request_lines(sim), c.requests) << c.what;
  }
}

TEST(Account, UserInfoThatCannotBeUsedStopsWithOneErrorLine) {
  Json no_limit = user_info({"media"}, 5);
  no_limit.erase("job_throughput_limit");
  Json word_credits = user_info({"media"}, 5);
  word_credits["credits_available"] = "many";
  struct Case {
    const char* what;
    Json scenario;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no user info",
       scenario_with("overrides", {{"GET /user-info", {{"status", 500}}}}),
       "Error: the user info from Tavrin service is unusable: no user info was returned"},
      {"a field missing",
       scenario_with("user_info", no_limit),
       "Error: the user info from Tavrin service is unusable: the field "
       "\"job_throughput_limit\" is missing"},
      {"a field that does not convert",
       scenario_with("user_info", word_credits),
       "Error: the user info from Tavrin service is unusable: the field "
       "\"credits_available\" is not a number"},
  };
  for (const Case& c : cases) {
    AgentSim sim(c.scenario);
    VraySetup setup;
    const RunResult run = setup.workspace.run(sim.url, setup.words({"--confirm"}));
    EXPECT_EQ(run.exit_status, 1) << c.what;
    EXPECT_EQ(lines_after_banner(run.out), (Lines{"Fetching user info...", c.line})) << c.what;
  }
}

TEST(Account, FailuresOfTheAgentCallsUseTheRegionsMessages) {
  {
    AgentSim sim(scenario_with("overrides", {{"GET /user-info", {{"status", 404}}}}));
    VraySetup setup;
    const RunResult run = setup.workspace.run(sim.url, setup.words({"--confirm"}));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(lines_after_banner(run.out),
              (Lines{"Fetching user info...",
                     "Error occurred while getting user info. Possible: InvalidRequestError: 404: " +
                         sim.url + "/user-info not found"}));
  }
  {
    AgentSim sim(scenario_with("overrides", {{"GET /products", {{"status", 404}}}}));
    VraySetup setup;
    const RunResult run = setup.workspace.run(sim.url, setup.words({"--confirm"}));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(lines_after_banner(run.out),
              (Lines{"Fetching user info...", "Fetching product choices...",
                     "Error occurred while submitting project. Possible: InvalidRequestError: "
                     "404: " + sim.url + "/products not found"}));
  }
  {
    // A machine list that the agent does not give at all fails inside the
    // region; an empty one is the warning's case.
    AgentSim sim(scenario_with("overrides", {{"POST /machines", {{"status", 500}}}}));
    VraySetup setup;
    const RunResult run = setup.workspace.run(sim.url, setup.words({"--confirm"}));
    EXPECT_EQ(run.exit_status, 1);
    const Lines lines = lines_after_banner(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[3], "Fetching available machine types...");
    EXPECT_EQ(lines[4],
              "Error occurred while submitting project. Possible: std::runtime_error: the agent "
              "returned no machine types");
  }
}

TEST(JobFile, RuleFailuresAndUnreadableFilesStopAfterTheProductIsChosen) {
  struct Case {
    std::string product;
    std::string name;
    std::string text;
    std::string line;  // "{file}" stands for the job file's path
  };
  const std::string rule = "Error: Please provide a valid job file as per the instructions - ";
  const std::vector<Case> cases = {
      {"amber", "run.sh", "pmemd -O\n",
       rule + "https://support.quillbarrow.com/portal/en/kb/articles/submitting-amber-jobs"},
      {"gromacs", "run.sh", "mdrun --deffnm md\n",
       rule + "https://support.quillbarrow.com/portal/en/kb/articles/submitting-a-gromacs-job"},
      {"namd", "run.sh", "missing.namd\n",
       rule + "https://support.quillbarrow.com/portal/en/kb/articles/submitting-a-namd-job"},
      {"vray", "scene.vrscene", "BitmapBuffer b {\n  file=\"\xff\xfe.png\";\n}\n",
       "Error: job file '{file}' is not UTF-8 text (invalid byte at offset 25)"},
      {"amber", "run.sh", "pmemd.cuda \xff\n",
       "Error: job file '{file}' is not UTF-8 text (invalid byte at offset 11)"},
  };
  for (const Case& c : cases) {
    AgentSim sim;
    Workspace workspace;
    const fs::path job = workspace.job_file(c.name, c.text);
    const RunResult run = workspace.run(
        sim.url, {"submit", "--project-name", "P", "--job-file", job.string(), "--product",
                  c.product, "--confirm"});
    EXPECT_EQ(run.exit_status, 1) << c.product;
    const Lines lines = lines_after_banner(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[1], "Fetching product choices...");
    std::string line = c.line;
    if (const std::size_t at = line.find("{file}"); at != std::string::npos)
      line.replace(at, 6, job.string());
    EXPECT_EQ(lines[2], line) << c.product;
  }
}

TEST(Account, AZeroBalancePasses) {
  AgentSim sim(scenario_with("user_info", user_info({"media", "pharma"}, 0)));
  VraySetup setup;
  const RunResult run = setup.workspace.run(
      sim.url, setup.words({"--machine-type", "cpu-16", "--machines", "1", "--skip-credits-budget",
                            "--confirm"}));
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(request_lines(sim), FULL_RUN_REQUESTS);
}

TEST(Product, ChoicesFilterAndTheProductOption) {
  struct Case {
    const char* what;
    Json verticals;
    std::vector<std::string> product_option;
    std::string expected_tail;  // what follows "Fetching product choices..."
  };
  const std::vector<Case> cases = {
      {"media only", {"media"}, {}, "? Select product\n  1) vray\n  2) unreal\nDefault: vray\n"
                                    "Stopping submission.\n"},
      {"media and pharma", {"pharma", "media"}, {}, PRODUCT_QUESTION_ALL + "Stopping submission.\n"},
      {"no media", {"pharma"}, {}, PRODUCT_QUESTION_ALL + "Stopping submission.\n"},
      {"media only, amber asked for",
       {"media"},
       {"--product", "amber"},
       "Error: product 'amber' is not a valid product value.\n"},
      {"letter case counts",
       {"media", "pharma"},
       {"--product", "VRAY"},
       "Error: product 'VRAY' is not a valid product value.\n"},
  };
  for (const Case& c : cases) {
    AgentSim sim(scenario_with("user_info", user_info(c.verticals, 10)));
    Workspace workspace;
    const fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));
    std::vector<std::string> words = {"submit", "--project-name", "P", "--job-file",
                                      scene.string()};
    words.insert(words.end(), c.product_option.begin(), c.product_option.end());
    // No answer: the product question is cancelled by the end of input.
    const RunResult run = workspace.run(sim.url, words);
    EXPECT_EQ(run.exit_status, 1) << c.what;
    EXPECT_EQ(run.out, BANNER + "Fetching user info...\nFetching product choices...\n" +
                           c.expected_tail)
        << c.what;
  }
}

TEST(Product, NoProductToOfferStops) {
  AgentSim sim(scenario_with("products", Json::array()));
  VraySetup setup;
  const RunResult run = setup.workspace.run(
      sim.url, {"submit", "--project-name", "P", "--job-file", setup.scene.string()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(lines_after_banner(run.out),
            (Lines{"Fetching user info...", "Fetching product choices...",
                   "Error: no products are available for this account."}));
}

TEST(Product, AVersionTheCatalogueDoesNotListStops) {
  AgentSim sim;
  VraySetup setup;
  const RunResult run = setup.workspace.run(
      sim.url, {"submit", "--project-name", "P", "--job-file", setup.scene.string(), "--product",
                "vray", "--product-version", "7.0", "--confirm"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(lines_after_banner(run.out),
            (Lines{"Fetching user info...", "Fetching product choices...",
                   "Fetching available vray versions...",
                   "Error: product version '7.0' is not a valid product version for product "
                   "'vray'."}));
  EXPECT_EQ(request_lines(sim), (std::vector<std::string>{"GET /auth", "GET /user-info",
                                                          "GET /auth", "GET /products",
                                                          "GET /auth", "GET /products"}));
}

// ---------------------------------------------------------- machines --

TEST(Machines, CountQuestionDefaultsToOneForAmberAndUnreal) {
  struct Case {
    std::string product;
    std::string file_name;
    std::string file_text;
    std::string input;  // answers before the machine count question, the version first
    std::string expected_default;
  };
  const std::vector<Case> cases = {
      {"vray", "scene.vrscene", scene_text(false), "\n", "0"},
      {"amber", "run.sh", "pmemd.cuda -O -i md.in\n", "\n", "1"},
      {"gromacs", "run.sh", "gmx mdrun -deffnm md\n", "\n", "0"},
      {"namd", "run.sh", "run.sh\n", "\n", "0"},
      {"unreal", "game.uproject", "{}\n", "\n-game\ny\nn\n", "1"},
  };
  for (const Case& c : cases) {
    AgentSim sim;
    Workspace workspace;
    const fs::path job = workspace.job_file(c.file_name, c.file_text);
    const RunResult run = workspace.run(
        sim.url,
        {"submit", "--project-name", "P", "--job-file", job.string(), "--product", c.product,
         "--submission-name", "s", "--machine-type", "cpu-16", "--confirm"},
        c.input);
    EXPECT_EQ(run.exit_status, 1) << c.product;
    EXPECT_TRUE(run.out.ends_with(
        "? Enter the number of machines to use, (Set '0' to use your default | Max = 10 | "
        "Current default = 2).\nDefault: " +
        c.expected_default + "\nStopping submission.\n"))
        << c.product << ":\n"
        << run.out;
  }
}

TEST(Machines, TypedCountsOutsideZeroToMaxAreRefusedAndTheOptionIsTakenUnchecked) {
  struct Case {
    std::vector<std::string> option;
    std::string input;
    int refusals;
    Json instances;  // null: no "instances" member
  };
  const std::vector<Case> cases = {
      {{}, "11\n-1\ntwo\n1.5\n10\n", 4, 10},
      {{}, "0\n", 0, nullptr},
      {{}, "\n", 0, nullptr},
      {{}, " 7 \n", 0, 7},
      {{"--machines", "50"}, "", 0, 50},
      {{"--machines", "-3"}, "", 0, nullptr},
  };
  for (const Case& c : cases) {
    AgentSim sim;
    VraySetup setup;
    std::vector<std::string> extra = {"--machine-type", "cpu-16", "--skip-credits-budget",
                                      "--confirm"};
    extra.insert(extra.end(), c.option.begin(), c.option.end());
    const RunResult run = setup.workspace.run(sim.url, setup.words(extra), c.input);
    EXPECT_EQ(run.exit_status, 0) << c.input << run.out;
    const Lines lines = lines_after_banner(run.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Invalid input"), c.refusals) << run.out;
    EXPECT_EQ(has_line(lines, "Default: 0"), c.option.empty()) << run.out;
    const Json body = kept_submission(sim);
    ASSERT_FALSE(body.is_null());
    const Json& job = body["project_request"]["jobs"][0];
    EXPECT_EQ(job.contains("instances") ? job["instances"] : Json(nullptr), c.instances) << c.input;
  }
}

TEST(Machines, TypeQuestionDefaultsToTheFlaggedMachineElseTheFirst) {
  struct Case {
    const char* what;
    Json machines;
    std::string input;
    std::string expected_default;
    std::string chosen;
    bool gpu;
  };
  const std::vector<Case> cases = {
      {"none flagged",
       Json::array({machine("m1", false, false), machine("m2", false, true)}),
       "\n",
       "m1",
       "m1",
       false},
      {"two flagged",
       Json::array({machine("m1", false, false), machine("m2", true, false),
                    machine("m3", true, true)}),
       "\n",
       "m2",
       "m2",
       false},
      {"a GPU machine picked by number",
       Json::array({machine("m1", true, false), machine("m2", false, true)}),
       "2\n",
       "m1",
       "m2",
       true},
  };
  for (const Case& c : cases) {
    AgentSim sim(scenario_with("machines", c.machines));
    VraySetup setup;
    const RunResult run = setup.workspace.run(
        sim.url, setup.words({"--machines", "1", "--skip-credits-budget", "--confirm"}), c.input);
    EXPECT_EQ(run.exit_status, 0) << c.what << run.out;
    std::string question = "? Select machine type\n";
    for (std::size_t i = 0; i < c.machines.size(); ++i)
      question += "  " + std::to_string(i + 1) + ") " + c.machines[i]["id"].get<std::string>() + "\n";
    question += "Default: " + c.expected_default + "\n";
    EXPECT_NE(run.out.find(question), std::string::npos) << c.what << ":\n" << run.out;
    const Json body = kept_submission(sim);
    ASSERT_FALSE(body.is_null());
    const Json& job = body["project_request"]["jobs"][0];
    EXPECT_EQ(job["machine_type"], c.chosen) << c.what;
    EXPECT_EQ(job["params"]["gpu"], c.gpu) << c.what;
  }
}

TEST(Machines, NoMachineTypesWarnsAfterTheSceneStepEvenWithTheOption) {
  AgentSim sim(scenario_with("machines", Json::array()));
  VraySetup setup;
  set_mtime(setup.scene, 1700000000, 250000000);
  const RunResult run = setup.workspace.run(
      sim.url, setup.words({"--machine-type", "cpu-16", "--machines", "1", "--confirm"}));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(lines_after_banner(run.out),
            (Lines{"Fetching user info...", "Fetching product choices...",
                   "Fetching available vray versions...", "Fetching available machine types...",
                   "Parsing scene file...", "Parsing scene file completed.",
                   "Warning: No machine types for product 'vray' found."}));
  EXPECT_TRUE(fs::exists(setup.workspace.job_dir / ".parsed-info"));
  EXPECT_TRUE(fs::exists(setup.workspace.job_dir / "scene-1700000000-25.xml"));
}

TEST(Machines, AnUnknownMachineTypeOptionStops) {
  AgentSim sim;
  VraySetup setup;
  const RunResult run = setup.workspace.run(
      sim.url, setup.words({"--machine-type", "cpu-99", "--machines", "1", "--confirm"}));
  EXPECT_EQ(run.exit_status, 1);
  const Lines lines = lines_after_banner(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Error: machine type 'cpu-99' is not a valid machine id.");
  EXPECT_TRUE(sim.submissions().empty());
}

// ---------------------------------------------------- credits budget --

TEST(CreditsBudget, OptionsAndAnswersCombine) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string input;
    bool budget_asked;
    bool action_asked;
    int exit_status;
    Json credits_budget;  // the job's member; null: none
  };
  const std::string warning =
      "Warning - Credits budget action 'stop' for option '--credits-budget-action' is not a "
      "valid action.";
  const std::vector<Case> cases = {
      {"negative option", {"--credits-budget", "-5"}, "", false, false, 0, nullptr},
      {"zero option", {"--credits-budget", "0"}, "", false, false, 0, nullptr},
      {"positive option",
       {"--credits-budget", "5"},
       "terminate\n",
       false,
       true,
       0,
       {{"value", 5.0}, {"action", "terminate"}}},
      {"positive option and action",
       {"--credits-budget", "5", "--credits-budget-action", "suspend"},
       "",
       false,
       false,
       0,
       {{"value", 5.0}, {"action", "suspend"}}},
      {"typed negative", {}, "-5\n", true, false, 0, nullptr},
      {"typed default", {}, "\n", true, false, 0, nullptr},
      {"typed budget", {}, "12.5\n\n2\n", true, true, 0, {{"value", 12.5}, {"action", "terminate"}}},
      {"typed word refused", {}, "lots\n25\n1\n", true, true, 0, {{"value", 25.0}, {"action", "alert"}}},
      {"infinite option", {"--credits-budget", "inf"}, "", false, false, 0, nullptr},
      {"typed infinity", {}, "inf\n", true, false, 0, nullptr},
      {"invalid action, no budget", {"--credits-budget-action", "stop"}, "\n", true, false, 1,
       nullptr},
      {"invalid action with a budget",
       {"--credits-budget", "5", "--credits-budget-action", "stop"},
       "",
       false,
       false,
       1,
       nullptr},
      {"skip with an invalid action",
       {"--skip-credits-budget", "--credits-budget", "5", "--credits-budget-action", "stop"},
       "",
       false,
       false,
       0,
       nullptr},
  };
  for (const Case& c : cases) {
    AgentSim sim;
    VraySetup setup;
    std::vector<std::string> extra = {"--machine-type", "cpu-16", "--machines", "1", "--confirm"};
    extra.insert(extra.end(), c.options.begin(), c.options.end());
    const RunResult run = setup.workspace.run(sim.url, setup.words(extra), c.input);
    EXPECT_EQ(run.exit_status, c.exit_status) << c.what << run.out;
    const Lines lines = lines_after_banner(run.out);
    EXPECT_EQ(has_line(lines, BUDGET_MESSAGE), c.budget_asked) << c.what << run.out;
    EXPECT_EQ(has_line(lines, ACTION_MESSAGE), c.action_asked) << c.what << run.out;
    if (c.action_asked) {
      // The action question lists the actions and has no default.
      EXPECT_NE(run.out.find(ACTION_MESSAGE + "\n  1) alert\n  2) terminate\n  3) suspend\n"),
                std::string::npos)
          << c.what;
      EXPECT_EQ(run.out.find(ACTION_MESSAGE + "\n  1) alert\n  2) terminate\n  3) suspend\nDefault"),
                std::string::npos)
          << c.what;
    }
    if (c.exit_status == 1) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), warning) << c.what;
      EXPECT_TRUE(sim.submissions().empty()) << c.what;
      continue;
    }
    EXPECT_EQ(lines.back(), ACCEPTED_LINES[2]) << c.what;
    const Json body = kept_submission(sim);
    ASSERT_FALSE(body.is_null()) << c.what;
    const Json& job = body["project_request"]["jobs"][0];
    EXPECT_EQ(job.contains("credits_budget") ? job["credits_budget"] : Json(nullptr),
              c.credits_budget)
        << c.what;
  }
}

// ------------------------------------------------------ confirmation --

TEST(Confirmation, DeclinedOrCancelledStopsAndSendsNothing) {
  for (const std::string input : {"n\n", "NO\n", "maybe\nn\n", ""}) {
    AgentSim sim;
    VraySetup setup;
    const RunResult run = setup.workspace.run(
        sim.url, setup.words({"--machine-type", "cpu-16", "--machines", "1",
                              "--skip-credits-budget"}),
        input);
    EXPECT_EQ(run.exit_status, 1) << input;
    EXPECT_TRUE(run.out.ends_with("? Confirm to submit project?\nDefault: yes\n"
                                  "Stopping submission.\n"))
        << run.out;
    const auto requests = request_lines(sim);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /project-submit"), 0) << input;
    EXPECT_TRUE(sim.submissions().empty()) << input;
  }
}

}  // namespace
}  // namespace quillbarrow::test
