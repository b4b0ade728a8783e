// The submit flow run in-process through its seams (the words, the plain
// prompter over a string, the output in a string, the agent's URL), against
// the stand-in agent: its checks and questions from the settings' defaults
// to the confirmation, the request of each kind of job, the agent's answers
// to the sending, and what the flow does with the entries it finds in the
// job folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/submit_harness.hpp"
#include "support/flow_runner.hpp"
#include "support/test_server.hpp"

namespace quillbarrow::test {
namespace {

using Lines = std::vector<std::string>;

// Runs the submit command in-process through run_flow and checks three results of each run: the
// printed output, the "METHOD path" list of requests the agent received, and the one submission
// body the agent kept. Tests either read the shared agent through an AgentMark, so only traffic
// after the mark counts, or build their own AgentSim from a scenario object when a case needs
// different agent answers. Most tests are tables of cases looped inside one test. Each case gets a
// fresh Workspace or VraySetup, so job folders and their leftovers never carry over between cases.
// The empty fixture classes only group the tests by topic over SharedAgentTest.
class MachinesFlow : public SharedAgentTest {};
class CreditsBudgetFlow : public SharedAgentTest {};
class ConfirmationFlow : public SharedAgentTest {};
class JobFolderEntries : public SharedAgentTest {};
class SettingsFlow : public SharedAgentTest {};
class EarlyChecksFlow : public SharedAgentTest {};
class AccountFlow : public SharedAgentTest {};
class JobFileFlow : public SharedAgentTest {};
class ProductFlow : public SharedAgentTest {};
class RequestsFlow : public SharedAgentTest {};
class SendingFlow : public SharedAgentTest {};

// The built-in scenario with `member` replaced.
Json scenario_with(const std::string& member, Json value) {
  // Starts from an empty object, so the result holds only the one member given; every test passes
  // it straight to AgentSim as its whole scenario.
  Json scenario = Json::object();
  scenario[member] = std::move(value);
  return scenario;
}

// Builds a user-info answer. The verticals decide which products are offered (see ProductFlow),
// credits decides whether the flow stops at the balance check, and the two throughput fields are
// fixed at 10 and 2.
Json user_info(Json verticals, double credits) {
  Json info = Json::object();
  info["business_verticals"] = std::move(verticals);
  // Stored from a double, so a whole value such as -3 still arrives as a floating number; the
  // negative whole balance case expects "-3.0" in the message.
  info["credits_available"] = credits;
  info["max_throughput"] = 10;
  info["job_throughput_limit"] = 2;
  return info;
}

// The full five-product question with vray as default, which ProductFlow expects whenever the
// account's verticals include pharma, whether or not media is also present.
const std::string PRODUCT_QUESTION_ALL =
    "? Select product\n  1) vray\n  2) unreal\n  3) amber\n  4) gromacs\n  5) namd\n"
    "Default: vray\n";

// One Unreal run. Every "{job}" in input and questions is replaced with the job folder's path
// before use; job_params and watch_files go, as written, to expected_unreal_request together with
// the job folder.
struct UnrealCase {
  const char* what;
  std::string input;
  std::string questions;  // the Unreal questions as printed
  std::string job_params;
  std::string watch_files;
};

// The id is what the machine-type question lists and what the kept request names as machine_type;
// gpu becomes the job's params.gpu when this machine is chosen.
Json machine(const std::string& id, bool is_default, bool gpu) {
  return Json{{"id", id}, {"name", id + " machine"}, {"is_default", is_default}, {"gpu", gpu}};
}

// Compared with has_line against whole printed lines, so this text must match a line exactly,
// including its leading "? ".
const std::string BUDGET_MESSAGE =
    "? Enter a value greater than zero to set a credits budget. A value of zero or less will "
    "mean that no credits budget will be set and your submission will only be limited by the "
    "number of credits in your account.";
const std::string ACTION_MESSAGE =
    "? Select an action to trigger once your credits budget is exceeded.";

// "METHOD path" of every request the agent received since `mark`.
std::vector<std::string> request_lines(const AgentMark& mark) { return mark.request_lines(); }

// The one submission the agent kept since `mark`, in its stable form; null
// (and a failure) when it kept none or several.
Json kept_submission(const AgentMark& mark) {
  const auto files = mark.submissions();
  if (files.size() != 1) {
    // Records a non-fatal failure and returns null, so callers stop at their
    // ASSERT_FALSE(body.is_null()) rather than indexing a missing body.
    ADD_FAILURE() << "the agent kept " << files.size() << " submissions";
    return nullptr;
  }
  // Only the single kept file is read and parsed; its stable form is what the expectations compare
  // against.
  return stable_form(Json::parse(read_text(files[0])));
}

// ---------------------------------------------- settings and checks --

TEST_F(SettingsFlow, ProductAndVersionDefaultsComeFromTheSettingsFile) {
  // The mark makes request_lines and submissions count only what arrives after this point, so
  // earlier tests on the shared agent do not show up here.
  const AgentMark sim(shared_sim());
  Workspace workspace;
  // The settings name amber as default product and 24 as its default version; neither --product
  // nor --product-version is given, so both questions are asked.
  workspace.settings(R"({"product_default": "amber", "amber_version_default": "24"})");
  const fs::path job = workspace.job_file("run.sh", "pmemd.cuda -O -i md.in\n");
  // Empty lines take the defaults of the product and version questions.
  const FlowRun run = run_flow(
      sim.url,
      {"submit", "--project-name", "P", "--job-file", job.string(), "--submission-name", "s",
       "--machine-type", "cpu-16", "--machines", "1", "--skip-credits-budget", "--confirm"},
      "\n\n", workspace.settings_file);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  // The default printed under the product question comes from the settings file rather than the
  // first listed product.
  EXPECT_NE(run.out.find("? Select product\n  1) vray\n  2) unreal\n  3) amber\n  4) gromacs\n"
                         "  5) namd\nDefault: amber\n"),
            std::string::npos)
      << run.out;
  // The version question's default is the settings file's amber_version_default.
  EXPECT_NE(run.out.find("Default: 24\n"), std::string::npos) << run.out;
  const Json body = kept_submission(sim);
  ASSERT_FALSE(body.is_null());
  // The two empty answers took both defaults, so the kept request runs amber 24.
  EXPECT_EQ(body["project_request"]["jobs"][0]["app"], "amber");
  EXPECT_EQ(body["project_request"]["jobs"][0]["app_version"], "24");
}

TEST_F(SettingsFlow, ASingleVersionIsTakenWithoutAQuestionWhateverTheSettingsSay) {
  // A catalogue with exactly one gromacs version, 2024.1.
  Json products = Json::parse(R"([
      {"app_type": "gromacs", "version": "2024.1", "name": "GROMACS",
       "business_vertical": "pharma", "compatible_modules": []}])");
  AgentSim sim(scenario_with("products", products));
  Workspace workspace;
  // The settings name a version that the catalogue does not list.
  workspace.settings(R"({"gromacs_version_default": "2023.3"})");
  const fs::path job = workspace.job_file("run.sh", "gmx mdrun -deffnm md\n");
  const FlowRun run = run_flow(
      sim.url, {"submit", "--project-name", "P", "--job-file", job.string(), "--product",
                "gromacs", "--submission-name", "s", "--machine-type", "cpu-16", "--machines",
                "1", "--skip-credits-budget", "--confirm"},
      "", workspace.settings_file);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const Lines lines = split_lines(run.out);
  // No question appears at all: the product comes from the option and the single version is taken
  // without asking, so the run goes straight from fetching to sending.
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
  // The catalogue's only version wins over the settings file's default.
  EXPECT_EQ(body["project_request"]["jobs"][0]["app_version"], "2024.1");
}

TEST_F(EarlyChecksFlow, AgentNotRunningStillClearsStepFilesThenReportsTheCommunicationError) {
  Workspace workspace;
  // A plain vray scene, so nothing about the job file itself would stop the flow.
  const fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));
  // All three top-level names start with "__qb_step"; the suffix need not be a number to be
  // cleared.
  for (const char* name : {"__qb_step1", "__qb_step12", "__qb_stepx"})
    workspace.job_file(name, "x");
  // A name with a single leading underscore is not a step file name and must survive.
  workspace.job_file("_qb_step1", "kept");
  // A step file name inside a subfolder must survive; only the job folder's own entries are
  // cleared.
  workspace.job_file("sub/__qb_step1", "kept");
  // The URL points at the port closed_port returns, and the test expects the very first agent call
  // to fail with a network error.
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port());
  const FlowRun run =
      run_flow(url, {"submit", "--project-name", "P", "--job-file", scene.string()});
  EXPECT_EQ(run.exit_status, 1);
  const Lines lines = split_lines(run.out);
  // Five lines: the fetch line, the communication message wrapped over two lines, a blank line,
  // then the network detail in parentheses.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0], "Fetching user info...");
  EXPECT_EQ(lines[1],
            "Communication error with Tavrin service (possibly Tavrin service not running): "
            "Unexpected error communicating with Tavrin.Please start Tavrin and");
  EXPECT_EQ(lines[2], "retry.");
  EXPECT_EQ(lines[3], "");
  EXPECT_TRUE(lines[4].starts_with("(Network error: ") && lines[4].ends_with(")")) << lines[4];
  // The step files are gone even though the flow stopped at its first agent call, so the clean-up
  // runs before that call.
  for (const char* name : {"__qb_step1", "__qb_step12", "__qb_stepx"})
    EXPECT_FALSE(fs::exists(workspace.job_dir / name)) << name;
  EXPECT_TRUE(fs::exists(workspace.job_dir / "_qb_step1"));
  EXPECT_TRUE(fs::exists(workspace.job_dir / "sub" / "__qb_step1"));
}

TEST_F(AccountFlow, LoginAndBalanceStops) {
  // lines is the whole printed output; requests is every request the agent received, in order.
  struct Case {
    const char* what;
    Json scenario;
    Lines lines;
    std::vector<std::string> requests;
  };
  // A 401 on GET /auth stops the flow after that one request; a negative balance stops after GET
  // /user-info, before any product request.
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
  // Each case builds its own AgentSim, so request_lines counts from that agent's start.
  for (const Case& c : cases) {
    AgentSim sim(c.scenario);
    VraySetup setup;
    const FlowRun run = run_flow(sim.url, setup.words({"--confirm"}));
    EXPECT_EQ(run.exit_status, 1) << c.what;
    EXPECT_EQ(split_lines(run.out), c.lines) << c.what;
    EXPECT_EQ(request_lines(sim), c.requests) << c.what;
  }
}

TEST_F(AccountFlow, UserInfoThatCannotBeUsedStopsWithOneErrorLine) {
  // Drops one field the flow requires, for the missing-field message.
  Json no_limit = user_info({"media"}, 5);
  no_limit.erase("job_throughput_limit");
  Json word_credits = user_info({"media"}, 5);
  // A word where a number is required, for the conversion message.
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
    const FlowRun run = run_flow(sim.url, setup.words({"--confirm"}));
    EXPECT_EQ(run.exit_status, 1) << c.what;
    // Exactly two lines: the fetch line and one error, so nothing is asked or fetched after the
    // user info.
    EXPECT_EQ(split_lines(run.out), (Lines{"Fetching user info...", c.line})) << c.what;
  }
}

TEST_F(AccountFlow, FailuresOfTheAgentCallsUseTheRegionsMessages) {
  {
    // A 404 on user-info yields a message naming the user-info step and the full URL built from
    // sim.url.
    AgentSim sim(scenario_with("overrides", {{"GET /user-info", {{"status", 404}}}}));
    VraySetup setup;
    const FlowRun run = run_flow(sim.url, setup.words({"--confirm"}));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(
        split_lines(run.out),
        (Lines{"Fetching user info...",
               "Error occurred while getting user info. Possible: InvalidRequestError: 404: " +
                   sim.url + "/user-info not found"}));
  }
  {
    // A 404 on products yields the project-submission wording, not a products wording, after the
    // product fetch line.
    AgentSim sim(scenario_with("overrides", {{"GET /products", {{"status", 404}}}}));
    VraySetup setup;
    const FlowRun run = run_flow(sim.url, setup.words({"--confirm"}));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(split_lines(run.out),
              (Lines{"Fetching user info...", "Fetching product choices...",
                     "Error occurred while submitting project. Possible: InvalidRequestError: "
                     "404: " + sim.url + "/products not found"}));
  }
  {
    // A machine list that the agent does not give at all fails inside the
    // region; an empty one is the warning's case.
    AgentSim sim(scenario_with("overrides", {{"POST /machines", {{"status", 500}}}}));
    VraySetup setup;
    const FlowRun run = run_flow(sim.url, setup.words({"--confirm"}));
    EXPECT_EQ(run.exit_status, 1);
    const Lines lines = split_lines(run.out);
    // Five lines: user info, product choices, versions, machine types, then the error.
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[3], "Fetching available machine types...");
    EXPECT_EQ(lines[4],
              "Error occurred while submitting project. Possible: std::runtime_error: the agent "
              "returned no machine types");
  }
}

TEST_F(JobFileFlow, RuleFailuresAndUnreadableFilesStopAfterTheProductIsChosen) {
  struct Case {
    std::string product;
    std::string name;
    std::string text;
    std::string line;  // "{file}" stands for the job file's path
  };
  // Shared prefix of the three product-rule failures; each case appends its product's article
  // link.
  const std::string rule = "Error: Please provide a valid job file as per the instructions - ";
  // The last two cases expect the offset of the first invalid byte counted from zero:
  // "BitmapBuffer b {" is 16 bytes, the newline 1 and '  file="' 8, so \xff sits at 25;
  // "pmemd.cuda " is 11 bytes, so the second one sits at 11.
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
    const AgentMark sim(shared_sim());
    Workspace workspace;
    const fs::path job = workspace.job_file(c.name, c.text);
    const FlowRun run = run_flow(
        sim.url, {"submit", "--project-name", "P", "--job-file", job.string(), "--product",
                  c.product, "--confirm"});
    EXPECT_EQ(run.exit_status, 1) << c.product;
    const Lines lines = split_lines(run.out);
    // Three lines: user info, product choices and the error, with no version fetch, so the job
    // file is checked right after the product is chosen.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[1], "Fetching product choices...");
    std::string line = c.line;
    // 6 is the length of "{file}"; only its first occurrence is replaced, which is all any case
    // holds.
    if (const std::size_t at = line.find("{file}"); at != std::string::npos)
      line.replace(at, 6, job.string());
    EXPECT_EQ(lines[2], line) << c.product;
  }
}

TEST_F(AccountFlow, AZeroBalancePasses) {
  // A balance of exactly zero is not below zero, so the balance check lets the run through.
  AgentSim sim(scenario_with("user_info", user_info({"media", "pharma"}, 0)));
  VraySetup setup;
  const FlowRun run = run_flow(
      sim.url, setup.words({"--machine-type", "cpu-16", "--machines", "1", "--skip-credits-budget",
                            "--confirm"}));
  EXPECT_EQ(run.exit_status, 0) << run.out;
  // The whole request sequence of a run that reaches the sending.
  EXPECT_EQ(request_lines(sim), FULL_RUN_REQUESTS);
}

TEST_F(ProductFlow, ChoicesFilterAndTheProductOption) {
  struct Case {
    const char* what;
    Json verticals;
    std::vector<std::string> product_option;
    std::string expected_tail;  // what follows "Fetching product choices..."
  };
  // The order of verticals does not matter, and an account without media still gets all five
  // products; an option outside the offered list, or in another letter case, is refused.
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
    // Ten credits, so every case gets past the balance check to the product step.
    AgentSim sim(scenario_with("user_info", user_info(c.verticals, 10)));
    Workspace workspace;
    const fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));
    std::vector<std::string> words = {"submit", "--project-name", "P", "--job-file",
                                      scene.string()};
    // The product option goes after the job file; cases without one leave the words unchanged.
    words.insert(words.end(), c.product_option.begin(), c.product_option.end());
    // No answer: the product question is cancelled by the end of input.
    const FlowRun run = run_flow(sim.url, words);
    EXPECT_EQ(run.exit_status, 1) << c.what;
    // The whole output is compared, so no extra line may appear before or after the expected tail.
    EXPECT_EQ(run.out, "Fetching user info...\nFetching product choices...\n" +
                           c.expected_tail)
        << c.what;
  }
}

TEST_F(ProductFlow, NoProductToOfferStops) {
  // An empty product list from the agent.
  AgentSim sim(scenario_with("products", Json::array()));
  VraySetup setup;
  const FlowRun run = run_flow(
      sim.url, {"submit", "--project-name", "P", "--job-file", setup.scene.string()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(split_lines(run.out),
            (Lines{"Fetching user info...", "Fetching product choices...",
                   "Error: no products are available for this account."}));
}

TEST_F(ProductFlow, AVersionTheCatalogueDoesNotListStops) {
  const AgentMark sim(shared_sim());
  VraySetup setup;
  const FlowRun run = run_flow(
      sim.url, {"submit", "--project-name", "P", "--job-file", setup.scene.string(), "--product",
                "vray", "--product-version", "7.0", "--confirm"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(split_lines(run.out),
            (Lines{"Fetching user info...", "Fetching product choices...",
                   "Fetching available vray versions...",
                   "Error: product version '7.0' is not a valid product version for product "
                   "'vray'."}));
  // Each agent call is preceded by GET /auth, and products is fetched twice: once for the choices
  // and once for the vray versions.
  EXPECT_EQ(request_lines(sim), (std::vector<std::string>{"GET /auth", "GET /user-info",
                                                          "GET /auth", "GET /products",
                                                          "GET /auth", "GET /products"}));
}

// ----------------------------------------------- requests and sending --

TEST_F(RequestsFlow, UnrealSubmissionWithAndWithoutDownload) {
  // Download case: args "-game -log", "n" for Windows, "y" to download, a local folder, then an
  // empty remote folder taking /P. Second case: an empty args answer is asked again, "-game" is
  // kept, three defaults follow, then "out/frames" sets both upload patterns and the watch key.
  // No-download case: answering "n" skips both folder questions and leaves watch_files empty.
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
    const AgentMark sim(shared_sim());
    Workspace workspace;
    const fs::path job = workspace.job_file("game.uproject", "{\"FileVersion\": 3}\n");
    // Replaces every "{job}" with the job folder's path, searching again from the start after each
    // replacement.
    const auto with_job = [&](std::string text) {
      for (std::size_t at = text.find("{job}"); at != std::string::npos; at = text.find("{job}"))
        text.replace(at, 5, workspace.job_dir.string());
      return text;
    };
    // Every option is given, yet the Unreal questions are asked.
    const FlowRun run = run_flow(
        sim.url,
        {"submit", "--project-name", "P", "--job-file", job.string(), "--product", "unreal",
         "--product-version", "5.4", "--submission-name", "s", "--machine-type", "cpu-16",
         "--machines", "2", "--skip-credits-budget", "--confirm"},
        with_job(c.input));
    EXPECT_EQ(run.exit_status, 0) << c.what;
    // Exact output: the four fetch lines, the Unreal questions with the job folder filled in, then
    // the sending and acceptance text.
    EXPECT_EQ(run.out, "Fetching user info...\nFetching product choices...\n"
                                "Fetching available unreal versions...\n"
                                "Fetching available machine types...\n" +
                           with_job(c.questions) + SENDING + ACCEPTED)
        << c.what;
    EXPECT_EQ(request_lines(sim), FULL_RUN_REQUESTS) << c.what;
    // The kept body must match the Unreal request built from this case's job params and watch
    // files.
    expect_same_json(kept_submission(sim), expected_unreal_request(c.job_params, c.watch_files, workspace.job_dir));
  }
}

TEST_F(RequestsFlow, ThreeLineAmberFileBecomesAChainOfSteps) {
  const AgentMark sim(shared_sim());
  Workspace workspace;
  // Three commands: the middle one has spaces around it and the last has no newline; the step
  // files are expected to hold each command trimmed, without a newline.
  const fs::path job = workspace.job_file(
      "run.sh", "pmemd.cuda -O -i min.in\n  pmemd.cuda -O -i heat.in  \npmemd.cuda -O -i prod.in");
  // A step file from an earlier run, expected to be gone afterwards even though this run writes
  // only three.
  workspace.job_file("__qb_step7", "left by an earlier submission");
  // The machine count question is answered with its default, 1 for Amber.
  const FlowRun run = run_flow(
      sim.url,
      {"submit", "--project-name", "P", "--job-file", job.string(), "--product", "amber",
       "--product-version", "24", "--submission-name", "s", "--machine-type", "gpu-a10",
       "--credits-budget", "25", "--credits-budget-action", "suspend", "--confirm"},
      "\n");
  EXPECT_EQ(run.exit_status, 0) << run.out;
  // Only the machine count question is asked, because --machines is absent; its default is 1 for
  // Amber.
  EXPECT_EQ(run.out, "Fetching user info...\nFetching product choices...\n"
                              "Fetching available amber versions...\n"
                              "Fetching available machine types...\n" +
                         MACHINE_COUNT_MESSAGE + "Default: 1\n" + SENDING + ACCEPTED);
  EXPECT_EQ(request_lines(sim), FULL_RUN_REQUESTS);
  EXPECT_EQ(read_text(workspace.job_dir / "__qb_step1"), "pmemd.cuda -O -i min.in");
  EXPECT_EQ(read_text(workspace.job_dir / "__qb_step2"), "pmemd.cuda -O -i heat.in");
  EXPECT_EQ(read_text(workspace.job_dir / "__qb_step3"), "pmemd.cuda -O -i prod.in");
  // The old fourth-and-beyond step file was cleared, not just overwritten ones.
  EXPECT_FALSE(fs::exists(workspace.job_dir / "__qb_step7"));

  // Builds the three job objects as JSON text: each job's path is its step file under /P, and each
  // step after the first depends on the previous step's id, forming a chain.
  std::string jobs;
  for (int step = 1; step <= 3; ++step) {
    const std::string n = std::to_string(step);
    if (step > 1) jobs += ", ";
    // The credits budget from the options, 25 and suspend, appears on every step; GPU is true from
    // the gpu-a10 machine type.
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
  // project_files lists the three step files and the job file itself; both watch_files maps point
  // the results pattern at the job folder.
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

TEST_F(RequestsFlow, OneLineGromacsFileIsOneJobWithoutStepFiles) {
  const AgentMark sim(shared_sim());
  Workspace workspace;
  // A single command line, which the flow sends as one job.
  const fs::path job = workspace.job_file("md.sh", "gmx mdrun -deffnm md\n");
  // An unknown option and a stray word change nothing.
  const FlowRun run = run_flow(
      sim.url, {"submit", "--project-name", "P", "--job-file", job.string(), "--foo", "bar",
                "--product", "gromacs", "--product-version", "2023.3", "--submission-name", "s",
                "--machine-type", "cpu-16", "--machines", "4", "--skip-credits-budget",
                "--confirm"});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(request_lines(sim), FULL_RUN_REQUESTS);
  // A one-line file produces no step file at all.
  EXPECT_FALSE(fs::exists(workspace.job_dir / "__qb_step1"));
  // The job's name and output_dir_name both come out as "md" from md.sh, and its path is the job
  // file itself under /P; --machines 4 becomes instances 4.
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

TEST_F(RequestsFlow, UploadAndDownloadFlags) {
  struct Case {
    const char* flag;
    std::string project_files;
    std::string watch_files;
  };
  // Without a flag, only top-level names that do not start with a dot are uploaded, including the
  // remap file the scene step writes.
  const std::string plain_files = R"({"localRoot": "{job}", "remoteRoot": "/P", "files": [
      "notes.txt", "scene-1700000000-25.xml", "scene.vrscene"]})";
  // Results for vray are watched into qb_results under the job folder, in a folder named after the
  // submission, space included.
  const std::string default_watch = R"({"/P/scene/.+": "{job}/qb_results/take 1"})";
  // A null flag runs the case with no extra option.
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
    const AgentMark sim(shared_sim());
    Workspace workspace;
    const fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));
    // The remap file's expected name pairs with this mtime: 1700000000 seconds and 250000000
    // nanoseconds appear as scene-1700000000-25.xml.
    set_mtime(scene, 1700000000, 250000000);
    // Dot names and subfolder files; only --upload-all-files brings in the subfolder files, and
    // even then no name starting with a dot.
    for (const char* name : {"notes.txt", ".dotfile", "tex/wood.png", "tex/.hidden.png",
                             "tex/deep/bump.png", ".cache/cached.png"})
      workspace.job_file(name, "x");
    std::vector<std::string> words = {
        "submit",          "--project-name", "P",        "--job-file",        scene.string(),
        "--product",       "vray",           "--product-version", "6.2", "--submission-name",
        "take 1",          "--machine-type", "cpu-16",   "--machines",        "1",
        "--skip-credits-budget", "--confirm"};
    if (c.flag) words.push_back(c.flag);
    const FlowRun run = run_flow(sim.url, words);
    EXPECT_EQ(run.exit_status, 0) << run.out;
    const Json body = kept_submission(sim);
    ASSERT_FALSE(body.is_null());
    const std::string flag = c.flag ? c.flag : "no flag";
    // The scene params always carry an empty remap_file, whatever the flag.
    EXPECT_EQ(body["project_request"]["jobs"][0]["params"]["remap_file"], "") << flag;
    // --disable-project-upload leaves project_files an empty object rather than dropping it.
    expect_same_json(body["project_files"], expected_json(c.project_files, workspace.job_dir));
    expect_same_json(body["watch_files"], expected_json(c.watch_files, workspace.job_dir));
    // --skip-auto-download empties both copies of watch_files, the top-level one and the one
    // inside project_request.
    expect_same_json(body["project_request"]["watch_files"],
                     expected_json(c.watch_files, workspace.job_dir));
    // None of the flags adds a skip_upload member to the body.
    EXPECT_FALSE(body.contains("skip_upload")) << flag;
  }
}

TEST_F(RequestsFlow, AJobFolderOfHiddenNamesOnlyUploadsEverything) {
  const AgentMark sim(shared_sim());
  Workspace workspace;
  // The scene's own name starts with a dot, so every top-level entry is hidden.
  const fs::path scene = workspace.job_file(".shot.vrscene", scene_text(false));
  set_mtime(scene, 1700000000, 0);
  const FlowRun run = run_flow(
      sim.url, {"submit", "--project-name", "P", "--job-file", scene.string(), "--product",
                "vray", "--product-version", "6.2", "--submission-name", "s", "--machine-type",
                "cpu-16", "--machines", "1", "--skip-credits-budget", "--confirm"});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const Json body = kept_submission(sim);
  ASSERT_FALSE(body.is_null());
  // With only hidden names, everything is uploaded, including .parsed-info and the remap file;
  // nanoseconds 0 give the "-0" suffix.
  expect_same_json(body["project_files"], expected_json(R"({
      "localRoot": "{job}", "remoteRoot": "/P",
      "files": [".parsed-info", ".shot-1700000000-0.xml", ".shot.vrscene"]})",
                                                        workspace.job_dir));
}

TEST_F(SendingFlow, AnswersOtherThanAcceptanceAreReported) {
  struct Case {
    const char* what;
    Json scenario;
    Lines lines;  // after the sending line
    int exit_status;
    bool posted;
  };
  // Overrides only the answer to POST /project-submit; every earlier call gets the agent's normal
  // answer.
  const auto submit_reply = [](int status, Json body) {
    return Json{{"overrides", {{"POST /project-submit", {{"status", status}, {"body", body}}}}}};
  };
  const std::string communication =
      "Communication error with Tavrin service (possibly Tavrin service not running): ";
  // The four fixed lines printed for any 400, whatever its body holds.
  const Lines refused = {"Submission Failed.", "", "Invalid Request Error:", "Invalid request"};
  // Extends the 400 lines with a blank line and then one line per listed error.
  auto refused_with = [&](Lines more) {
    Lines lines = refused;
    lines.push_back("");
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  // Error entries without a message member are printed as their JSON text; a missing or non-array
  // errors member prints the fixed lines only. 5xx answers print the communication prefix with
  // status and body; zero credits stops before posting.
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
    const FlowRun run = run_flow(
        sim.url, {"submit", "--project-name", "P", "--job-file", job.string(), "--product",
                  "gromacs", "--product-version", "2023.3", "--submission-name", "s",
                  "--machine-type", "cpu-16", "--machines", "1", "--skip-credits-budget",
                  "--confirm"});
    EXPECT_EQ(run.exit_status, c.exit_status) << c.what;
    const Lines lines = split_lines(run.out);
    // Only the lines after the sending line differ between cases, so the comparison starts there.
    const auto sending = std::find(lines.begin(), lines.end(),
                                   "Sending project submission request to Tavrin service...");
    ASSERT_NE(sending, lines.end()) << c.what << run.out;
    EXPECT_EQ(Lines(sending + 1, lines.end()), c.lines) << c.what;
    std::vector<std::string> expected_requests = FULL_RUN_REQUESTS;
    // When the flow stops before posting, the last request of a full run is not expected.
    if (!c.posted) expected_requests.pop_back();
    EXPECT_EQ(request_lines(sim), expected_requests) << c.what;
    // The agent keeps a submission only when it accepted it, which is the one case with exit
    // status 0.
    EXPECT_EQ(sim.submissions().size(), c.exit_status == 0 ? 1u : 0u) << c.what;
  }
}

// ---------------------------------------------------------- machines --

TEST_F(MachinesFlow, CountQuestionDefaultsToOneForAmberAndUnreal) {
  struct Case {
    std::string product;
    std::string file_name;
    std::string file_text;
    std::string input;  // answers before the machine count question, the version first
    std::string expected_default;
  };
  // The first answer takes the version default; unreal also answers its own questions: args
  // "-game", "y" for Windows and "n" to download. Input then ends at the machine count question.
  const std::vector<Case> cases = {
      {"vray", "scene.vrscene", scene_text(false), "\n", "0"},
      {"amber", "run.sh", "pmemd.cuda -O -i md.in\n", "\n", "1"},
      {"gromacs", "run.sh", "gmx mdrun -deffnm md\n", "\n", "0"},
      {"namd", "run.sh", "run.sh\n", "\n", "0"},
      {"unreal", "game.uproject", "{}\n", "\n-game\ny\nn\n", "1"},
  };
  for (const Case& c : cases) {
    const AgentMark sim(shared_sim());
    Workspace workspace;
    const fs::path job = workspace.job_file(c.file_name, c.file_text);
    const FlowRun run = run_flow(sim.url,
        {"submit", "--project-name", "P", "--job-file", job.string(), "--product", c.product,
         "--submission-name", "s", "--machine-type", "cpu-16", "--confirm"},
        c.input);
    // Input runs out at the machine count question, so every case stops there with exit status 1.
    EXPECT_EQ(run.exit_status, 1) << c.product;
    // The question shows the maximum and the current default, and its Default line is 1 for amber
    // and unreal, 0 for the rest.
    EXPECT_TRUE(run.out.ends_with(
        "? Enter the number of machines to use, (Set '0' to use your default | Max = 10 | "
        "Current default = 2).\nDefault: " +
        c.expected_default + "\nStopping submission.\n"))
        << c.product << ":\n"
        << run.out;
  }
}

TEST_F(MachinesFlow, TypedCountsOutsideZeroToMaxAreRefusedAndTheOptionIsTakenUnchecked) {
  struct Case {
    std::vector<std::string> option;
    std::string input;
    int refusals;
    Json instances;  // null: no "instances" member
  };
  // First case: 11 is above 10, -1 below 0, "two" not a number and 1.5 not whole, so 4 refusals
  // before 10 is taken. "0" and an empty answer send no instances; " 7 " is taken as 7. The
  // option's 50 is taken although above the maximum, and its -3 sends no instances.
  const std::vector<Case> cases = {
      {{}, "11\n-1\ntwo\n1.5\n10\n", 4, 10},
      {{}, "0\n", 0, nullptr},
      {{}, "\n", 0, nullptr},
      {{}, " 7 \n", 0, 7},
      {{"--machines", "50"}, "", 0, 50},
      {{"--machines", "-3"}, "", 0, nullptr},
  };
  for (const Case& c : cases) {
    const AgentMark sim(shared_sim());
    VraySetup setup;
    std::vector<std::string> extra = {"--machine-type", "cpu-16", "--skip-credits-budget",
                                      "--confirm"};
    extra.insert(extra.end(), c.option.begin(), c.option.end());
    const FlowRun run = run_flow(sim.url, setup.words(extra), c.input);
    EXPECT_EQ(run.exit_status, 0) << c.input << run.out;
    const Lines lines = split_lines(run.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Invalid input"), c.refusals) << run.out;
    // The "Default: 0" line appears only when the question is asked, which is only without the
    // --machines option.
    EXPECT_EQ(has_line(lines, "Default: 0"), c.option.empty()) << run.out;
    const Json body = kept_submission(sim);
    ASSERT_FALSE(body.is_null());
    const Json& job = body["project_request"]["jobs"][0];
    // A missing member is compared as null, so cases expecting no instances use nullptr.
    EXPECT_EQ(job.contains("instances") ? job["instances"] : Json(nullptr), c.instances) << c.input;
  }
}

TEST_F(MachinesFlow, TypeQuestionDefaultsToTheFlaggedMachineElseTheFirst) {
  struct Case {
    const char* what;
    Json machines;
    std::string input;
    std::string expected_default;
    std::string chosen;
    bool gpu;
  };
  // The default is the first machine flagged is_default, else the first listed; the third case
  // picks m2 by its list number, making the job a GPU job.
  const std::vector<Case> cases = {
      {"none flagged", Json::array({machine("m1", false, false), machine("m2", false, true)}), "\n",
       "m1", "m1", false},
      {"two flagged",
       Json::array(
           {machine("m1", false, false), machine("m2", true, false), machine("m3", true, true)}),
       "\n", "m2", "m2", false},
      {"a GPU machine picked by number",
       Json::array({machine("m1", true, false), machine("m2", false, true)}), "2\n", "m1", "m2",
       true},
  };
  for (const Case& c : cases) {
    AgentSim sim(scenario_with("machines", c.machines));
    VraySetup setup;
    const FlowRun run = run_flow(
        sim.url, setup.words({"--machines", "1", "--skip-credits-budget", "--confirm"}), c.input);
    EXPECT_EQ(run.exit_status, 0) << c.what << run.out;
    // Rebuilds the expected question from the case's machine ids, numbered from 1 in list order.
    std::string question = "? Select machine type\n";
    for (std::size_t i = 0; i < c.machines.size(); ++i)
      question +=
          "  " + std::to_string(i + 1) + ") " + c.machines[i]["id"].get<std::string>() + "\n";
    question += "Default: " + c.expected_default + "\n";
    EXPECT_NE(run.out.find(question), std::string::npos) << c.what << ":\n" << run.out;
    const Json body = kept_submission(sim);
    ASSERT_FALSE(body.is_null());
    const Json& job = body["project_request"]["jobs"][0];
    EXPECT_EQ(job["machine_type"], c.chosen) << c.what;
    EXPECT_EQ(job["params"]["gpu"], c.gpu) << c.what;
  }
}

TEST_F(MachinesFlow, NoMachineTypesWarnsAfterTheSceneStepEvenWithTheOption) {
  // The agent answers with an empty machine list, as opposed to the failed call in
  // FailuresOfTheAgentCallsUseTheRegionsMessages.
  AgentSim sim(scenario_with("machines", Json::array()));
  VraySetup setup;
  set_mtime(setup.scene, 1700000000, 250000000);
  const FlowRun run =
      run_flow(sim.url, setup.words({"--machine-type", "cpu-16", "--machines", "1", "--confirm"}));
  EXPECT_EQ(run.exit_status, 1);
  // The warning follows the scene parsing, so the scene step runs before the empty list is
  // noticed, even with --machine-type given.
  EXPECT_EQ(split_lines(run.out),
            (Lines{"Fetching user info...", "Fetching product choices...",
                   "Fetching available vray versions...", "Fetching available machine types...",
                   "Parsing scene file...", "Parsing scene file completed.",
                   "Warning: No machine types for product 'vray' found."}));
  // The scene step's files stay in the job folder after the warning stops the run.
  EXPECT_TRUE(fs::exists(setup.workspace.job_dir / ".parsed-info"));
  EXPECT_TRUE(fs::exists(setup.workspace.job_dir / "scene-1700000000-25.xml"));
}

TEST_F(MachinesFlow, AnUnknownMachineTypeOptionStops) {
  const AgentMark sim(shared_sim());
  VraySetup setup;
  const FlowRun run =
      run_flow(sim.url, setup.words({"--machine-type", "cpu-99", "--machines", "1", "--confirm"}));
  EXPECT_EQ(run.exit_status, 1);
  const Lines lines = split_lines(run.out);
  ASSERT_FALSE(lines.empty());
  // An id not in the agent's list is refused as the last printed line, and nothing is sent.
  EXPECT_EQ(lines.back(), "Error: machine type 'cpu-99' is not a valid machine id.");
  EXPECT_TRUE(sim.submissions().empty());
}

// ---------------------------------------------------- credits budget --

TEST_F(CreditsBudgetFlow, OptionsAndAnswersCombine) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string input;
    bool budget_asked;
    bool action_asked;
    int exit_status;
    Json credits_budget;  // the job's member; null: none
  };
  // The last line of each case that exits with status 1.
  const std::string warning =
      "Warning - Credits budget action 'stop' for option '--credits-budget-action' is not a "
      "valid action.";
  // A budget of zero or less, or infinity, sets none and skips the action question. A positive
  // budget asks for the action unless given. "12.5\n\n2\n": the empty answer to the action
  // question is not taken, "2" picks terminate. "lots" is refused, 25 taken, "1" picks alert. An
  // invalid action stops the run unless --skip-credits-budget.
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
    const AgentMark sim(shared_sim());
    VraySetup setup;
    // Machine answers are fixed, so the only questions left are the budget ones.
    std::vector<std::string> extra = {"--machine-type", "cpu-16", "--machines", "1", "--confirm"};
    extra.insert(extra.end(), c.options.begin(), c.options.end());
    const FlowRun run = run_flow(sim.url, setup.words(extra), c.input);
    EXPECT_EQ(run.exit_status, c.exit_status) << c.what << run.out;
    const Lines lines = split_lines(run.out);
    EXPECT_EQ(has_line(lines, BUDGET_MESSAGE), c.budget_asked) << c.what << run.out;
    EXPECT_EQ(has_line(lines, ACTION_MESSAGE), c.action_asked) << c.what << run.out;
    if (c.action_asked) {
      // The action question lists the actions and has no default.
      EXPECT_NE(run.out.find(ACTION_MESSAGE + "\n  1) alert\n  2) terminate\n  3) suspend\n"),
                std::string::npos)
          << c.what;
      // Searching for the list followed directly by "Default" must fail, proving the action
      // question has no default.
      EXPECT_EQ(run.out.find(ACTION_MESSAGE + "\n  1) alert\n  2) terminate\n  3) suspend\nDefault"),
                std::string::npos)
          << c.what;
    }
    // The invalid-action cases must end on the warning and leave nothing kept by the agent.
    if (c.exit_status == 1) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), warning) << c.what;
      EXPECT_TRUE(sim.submissions().empty()) << c.what;
      continue;
    }
    // Every other case ends with the last acceptance line.
    EXPECT_EQ(lines.back(), ACCEPTED_LINES[2]) << c.what;
    const Json body = kept_submission(sim);
    ASSERT_FALSE(body.is_null()) << c.what;
    const Json& job = body["project_request"]["jobs"][0];
    // A missing credits_budget member is compared as null, matching the cases with no budget.
    EXPECT_EQ(job.contains("credits_budget") ? job["credits_budget"] : Json(nullptr),
              c.credits_budget)
        << c.what;
  }
}

// ------------------------------------------------------ confirmation --

TEST_F(ConfirmationFlow, DeclinedOrCancelledStopsAndSendsNothing) {
  // Refusal, refusal in capitals, an unknown answer asked again then refused, and end of input,
  // which cancels.
  for (const std::string input : {"n\n", "NO\n", "maybe\nn\n", ""}) {
    const AgentMark sim(shared_sim());
    VraySetup setup;
    const FlowRun run = run_flow(
        sim.url,
        setup.words({"--machine-type", "cpu-16", "--machines", "1", "--skip-credits-budget"}),
        input);
    EXPECT_EQ(run.exit_status, 1) << input;
    EXPECT_TRUE(run.out.ends_with("? Confirm to submit project?\nDefault: yes\n"
                                  "Stopping submission.\n"))
        << run.out;
    const auto requests = sim.request_lines();
    // No POST /project-submit reached the agent, whatever other requests were made.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /project-submit"), 0) << input;
    EXPECT_TRUE(sim.submissions().empty()) << input;
  }
}

// ---------------------------------------------- job folder entries --

const std::vector<std::string> VRAY_ANSWERS = {"--machine-type", "cpu-16", "--machines", "1",
                                               "--skip-credits-budget", "--confirm"};
// Answers every question by option, so the flow needs no input before it would reach the sending.
const std::vector<std::string> AMBER_ANSWERS = {
    "--product",  "amber",     "--product-version", "24", "--machine-type",     "cpu-16",
    "--machines", "1",         "--confirm",         "--submission-name", "s",
    "--skip-credits-budget"};

// The names of the tool's temporary files left in `folder`.
Lines temporary_files(const fs::path& folder) {
  // Only the folder's own entries are listed, not those of subfolders.
  Lines names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Names starting with ".qb-" are the ones collected; the tests expect none left after a run.
    if (name.starts_with(".qb-")) names.push_back(name);
  }
  return names;
}

// A link under the scene summary's name, planted by someone else: the
// summary replaces the link, and the file it points to stays as it was.
TEST_F(JobFolderEntries, SceneSummaryReplacesALinkWithoutWritingThroughIt) {
  // false plants a symbolic link and true a hard link under the summary's name.
  for (const bool hard : {false, true}) {
    const AgentMark sim(shared_sim());
    VraySetup setup;
    TempDir outside;
    const fs::path victim = outside / "victim.txt";
    write_text(victim, "must never be written through a link\n");
    const fs::path summary = setup.workspace.job_dir / ".parsed-info";
    if (hard) {
      // A hard link shares the victim's file, so writing the summary in place would change the
      // victim.
      fs::create_hard_link(victim, summary);
    } else {
      fs::create_symlink(victim, summary);
    }
    const FlowRun run = run_flow(sim.url, setup.words(VRAY_ANSWERS));
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(read_text(victim), "must never be written through a link\n") << hard;
    // A link count of 1 means the summary is now a separate file and the hard link was removed
    // rather than written through.
    EXPECT_EQ(fs::hard_link_count(victim), 1u) << hard;
    EXPECT_FALSE(fs::is_symlink(summary)) << hard;
    // The new summary is JSON text beginning with an object key.
    EXPECT_TRUE(read_text(summary).starts_with("{\"")) << hard;
    EXPECT_EQ(temporary_files(setup.workspace.job_dir), Lines{}) << hard;
  }
}

// What stands under the remap file's name decides whether it is written: an
// empty file (left by a write that failed midway) counts as none and is
// replaced, never written through; anything else stays as it is.
TEST_F(JobFolderEntries, RemapFileIsWrittenOnlyInPlaceOfNothingOrAnEmptyFile) {
  // Each value names what is placed under the remap file's name before the run.
  enum class Planted { EMPTY_FILE, HARD_LINK_TO_EMPTY, FILE_WITH_CONTENT, LINK_TO_EMPTY };
  struct Case {
    const char* what;
    Planted planted;
    bool written;
  };
  // Written only where an empty regular file stands, including one hard-linked from outside; a
  // file with content or a symbolic link stays untouched.
  const std::vector<Case> cases = {
      {"an empty file", Planted::EMPTY_FILE, true},
      {"a hard link to an empty file outside", Planted::HARD_LINK_TO_EMPTY, true},
      {"a file with content", Planted::FILE_WITH_CONTENT, false},
      {"a symbolic link to an empty file outside", Planted::LINK_TO_EMPTY, false},
  };
  for (const Case& c : cases) {
    const AgentMark sim(shared_sim());
    VraySetup setup;
    set_mtime(setup.scene, 1700000000, 250000000);
    TempDir outside;
    const fs::path victim = outside / "victim.xml";
    write_text(victim, "");
    // The remap file's name follows the mtime set on the scene just above.
    const fs::path remap = setup.workspace.job_dir / "scene-1700000000-25.xml";
    switch (c.planted) {
      case Planted::EMPTY_FILE: write_text(remap, ""); break;
      case Planted::HARD_LINK_TO_EMPTY: fs::create_hard_link(victim, remap); break;
      case Planted::FILE_WITH_CONTENT: write_text(remap, "<mine/>"); break;
      case Planted::LINK_TO_EMPTY: fs::create_symlink(victim, remap); break;
    }
    const FlowRun run = run_flow(sim.url, setup.words(VRAY_ANSWERS));
    EXPECT_EQ(run.exit_status, 0) << c.what << run.out;
    // The outside file stays empty in every case, so nothing is written through either link.
    EXPECT_EQ(read_text(victim), "") << c.what;
    if (c.written) {
      EXPECT_FALSE(fs::is_symlink(remap)) << c.what;
      EXPECT_EQ(read_text(remap), "<RemapPaths />") << c.what;
    } else {
      // Left alone, a symbolic link stays a link and a file keeps its own content.
      EXPECT_EQ(fs::is_symlink(remap), c.planted == Planted::LINK_TO_EMPTY) << c.what;
      EXPECT_EQ(read_text(remap), c.planted == Planted::FILE_WITH_CONTENT ? "<mine/>" : "")
          << c.what;
    }
    // Replacing an entry leaves no temporary file behind in the job folder.
    EXPECT_EQ(temporary_files(setup.workspace.job_dir), Lines{}) << c.what;
  }
}

// The clean-up of old step files spares the job file, whatever its name.
// A job file named like a step file would be deleted or overwritten by this
// run or the next one in its folder: it is refused before anything is
// touched.
TEST_F(JobFolderEntries, AJobFileNamedLikeAStepFileIsRefusedAndKept) {
  const AgentMark sim(shared_sim());
  Workspace workspace;
  const std::string text = "pmemd.cuda -O -i min.in -o min.out\n";
  // The job file itself carries a step file's name.
  const fs::path job = workspace.job_file("__qb_step1", text);
  // Another step file, which must also be left as it is because the refusal comes first.
  workspace.job_file("__qb_step2", "an old step\n");
  std::vector<std::string> words = {"submit", "--project-name", "p", "--job-file", job.string()};
  words.insert(words.end(), AMBER_ANSWERS.begin(), AMBER_ANSWERS.end());
  const FlowRun run = run_flow(sim.url, words);
  EXPECT_EQ(run.exit_status, 1) << run.out;
  // The refusal is the only line: it comes before even the user info is fetched.
  EXPECT_EQ(split_lines(run.out),
            (Lines{"Error: the job file's name '__qb_step1' is one the tool writes in the job "
                   "folder (its step files and scene summary); rename the job file."}));
  // The job file keeps its text, so it was neither deleted nor overwritten.
  EXPECT_EQ(read_text(job), text);
  EXPECT_EQ(read_text(workspace.job_dir / "__qb_step2"), "an old step\n");
  // The agent received no request at all.
  EXPECT_TRUE(sim.request_lines().empty());
}

}  // namespace
}  // namespace quillbarrow::test
