// The submit flow run by a script, in-process: the Unreal options in place
// of its questions, the line that names the option a question left without
// an answer was waiting for, and the names the request cannot carry or that
// would leave their folders.

#include "e2e/submit_harness.hpp"
#include "quillbarrow/cli/command/option_table.hpp"
#include "support/flow_runner.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quillbarrow::test {
namespace {

class ScriptedUnreal : public SharedAgentTest {};
class UnansweredQuestion : public SharedAgentTest {};
class UnfitNames : public SharedAgentTest {};

// `text` with every "{job}" made the job folder.
std::string with_job_folder(std::string text, const fs::path& job_dir) {
  // The search restarts from the front after each replacement, and 5 is the length of "{job}". For
  // example, "{job}/dl" with the job folder /tmp/w becomes "/tmp/w/dl".
  for (std::size_t at = text.find("{job}"); at != std::string::npos; at = text.find("{job}"))
    text.replace(at, 5, job_dir.string());
  return text;
}

// The one submission the shared agent kept since `mark`, in its stable form.
Json submission_since(const AgentMark& mark) {
  const auto files = mark.submissions();
  // Exactly one submission must have arrived since the mark. Zero or several are reported as a
  // test failure, and null is returned so that a caller can stop early, as
  // TheSubmissionNameIsOneFolderOfTheDownloadPath does with ASSERT_FALSE(body.is_null()).
  if (files.size() != 1) {
    ADD_FAILURE() << "the agent kept " << files.size() << " submissions";
    return nullptr;
  }
  return stable_form(Json::parse(read_text(files[0])));
}

// Standard output gets these progress lines before the first Unreal question. Every Unreal test
// below expects its output to begin with exactly this text.
const std::string UNREAL_PROGRESS =
    "Fetching user info...\nFetching product choices...\n"
    "Fetching available unreal versions...\nFetching available machine types...\n";

// The command line answers the shared questions: Unreal 5.4, submission "s", two cpu-16 machines,
// budget skipped and --confirm. `extra` goes last, so the Unreal-only options (arguments, Windows,
// download) come from the caller. With an empty `extra`, the run stops at the first Unreal
// question.
std::vector<std::string> unreal_words(const fs::path& job, std::vector<std::string> extra) {
  std::vector<std::string> words = {
      "submit",     "--project-name",    "P",      "--job-file",
      job.string(), "--product",         "unreal", "--product-version",
      "5.4",        "--submission-name", "s",      "--machine-type",
      "cpu-16",     "--machines",        "2",      "--skip-credits-budget",
      "--confirm"};
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

// ---------------------------------------------------- Unreal options --

TEST_F(ScriptedUnreal, OptionsAnswerEveryQuestionWithTheInputClosed) {
  // Each case pairs the Unreal options with the job parameters and watch_files the agent must
  // receive. With --output-path out/frames, the upload pattern appears in both slash forms and the
  // download path maps it to {job}/dl. Without a download, watch_files is empty and the upload
  // patterns are built from the project name P instead.
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::string job_params;
    std::string watch_files;
  } cases[] = {
      {"download",
       {"--unreal-args=-game -log", "--no-require-windows", "--download-results", "--download-path",
        "{job}/dl", "--output-path", "out/frames"},
       R"({"options": "-game -log", "gpu": false, "require_windows": false,
           "output_upload": ["out/frames/.+", "out\\\\frames\\\\.+"],
           "output_dir_name": "game", "billing_meta": ["unreal"]})",
       R"({"out/frames/.+": "{job}/dl"})"},
      {"no download",
       {"--unreal-args", "game.exe", "--require-windows", "--no-download-results",
        "--download-path", "{job}/unused"},
       R"({"options": "game.exe", "gpu": false, "require_windows": true,
           "output_upload": ["/P/.+", "\\\\P\\\\.+"], "output_dir_name": "game",
           "billing_meta": ["unreal"]})",
       "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new mark for each case, so submission_since sees only this case's request on the agent the
    // cases share.
    const AgentMark sim(shared_sim());
    Workspace workspace;
    const fs::path job = workspace.job_file("game.uproject", "{\"FileVersion\": 3}\n");
    std::vector<std::string> options;
    // Each case has its own workspace, so "{job}" is filled in only after that workspace's folder
    // is known.
    for (const auto& option : c.options)
      options.push_back(with_job_folder(option, workspace.job_dir));

    // The input is empty, so every question must be answered by an option; a question left without
    // its option would stop the run.
    const FlowRun run = run_flow(sim.url, unreal_words(job, options), "");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, UNREAL_PROGRESS + SENDING + ACCEPTED);
    EXPECT_EQ(without_submission_notes(run.err), "");
    expect_same_json(submission_since(sim), expected_unreal_request(c.job_params, c.watch_files, workspace.job_dir));
  }
}

// An empty --unreal-args is what the question refuses: its refusal text
// ends the run, and nothing is sent.
TEST_F(ScriptedUnreal, AnEmptyArgumentsOptionGetsTheQuestionsRefusal) {
  const AgentMark sim(shared_sim());
  Workspace workspace;
  // The uproject holds only "{}", which is enough because the run ends at the arguments question.
  const fs::path job = workspace.job_file("game.uproject", "{}\n");
  const FlowRun run = run_flow(
      sim.url, unreal_words(job, {"--unreal-args=", "--require-windows", "--no-download-results"}),
      "");
  EXPECT_EQ(run.exit_status, 1);
  // Output stops after the question's words: there is no sending line, because the refusal ends
  // the run.
  EXPECT_EQ(run.out, UNREAL_PROGRESS + "Input commandline args\n");
  EXPECT_EQ(run.err,
            "the value of --unreal-args is refused as the answer to \"Input commandline args "
            "(excluding the uproject file arg)\"\n");
  EXPECT_TRUE(sim.submissions().empty());
}

// --------------------------------------------- unanswered questions --

TEST_F(UnansweredQuestion, TheErrorStreamNamesTheQuestionAndItsOptions) {
  Workspace workspace;
  const fs::path uproject = workspace.job_file("game.uproject", "{}\n");
  const fs::path scene = workspace.job_file("scene.vrscene", scene_text(false));
  // This V-Ray command line has no --product and no --confirm, so the product question and the
  // confirmation remain for the cases to answer or leave open.
  const std::vector<std::string> vray = {
      "submit", "--project-name",       "P", "--job-file",     scene.string(), "--product-version",
      "6.0",    "--submission-name",    "s", "--machine-type", "cpu-16",       "--machines",
      "1",      "--skip-credits-budget"};
  auto vray_with = [&](std::vector<std::string> extra) {
    std::vector<std::string> words = vray;
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  };
  // In the Windows case, the input "\n-game\n" first gives an empty line, which the arguments
  // question refuses. It then gives "-game", which it takes, and the input ends at the Windows
  // question. In the last case, "n" declines the confirmation: the run stops the same way but with
  // nothing on standard error.
  const struct {
    const char* what;
    std::vector<std::string> words;
    std::string input;
    std::string last_question; // as printed, before the stop line
    std::string err;
  } cases[] = {
      {"Unreal arguments", unreal_words(uproject, {}), "",
       "? Input commandline args (excluding the uproject file arg)\nDefault: \n",
       "input ended without an answer to \"Input commandline args (excluding the uproject file "
       "arg)\": pass --unreal-args\n"},
      {"Windows, after a typed refusal", unreal_words(uproject, {}), "\n-game\n",
       "? Use Windows OS\nDefault: yes\n",
       "input ended without an answer to \"Use Windows OS\": pass --require-windows or "
       "--no-require-windows\n"},
      {"product", vray_with({"--confirm"}), "",
       "? Select product\n  1) vray\n  2) unreal\n  3) amber\n  4) gromacs\n  5) namd\n"
       "Default: vray\n",
       "input ended without an answer to \"Select product\": pass --product\n"},
      {"confirmation", vray_with({"--product", "vray"}), "",
       "? Confirm to submit project?\nDefault: yes\n",
       "input ended without an answer to \"Confirm to submit project?\": pass --confirm\n"},
      {"a declined confirmation is an answer", vray_with({"--product", "vray"}), "n\n",
       "? Confirm to submit project?\nDefault: yes\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const AgentMark sim(shared_sim());
    const FlowRun run = run_flow(sim.url, c.words, c.input);
    // Every case ends with status 1, the declined confirmation included.
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(run.out.ends_with(c.last_question + "Stopping submission.\n")) << run.out;
    EXPECT_EQ(without_submission_notes(run.err), c.err);
    EXPECT_TRUE(sim.submissions().empty());
  }
}

// Every question of an Unreal submission, reached with its option left out
// and the input closed, names options of the command line that answer it.
TEST_F(UnansweredQuestion, EveryQuestionNamesTheOptionsThatAnswerIt) {
  Workspace workspace;
  const fs::path job = workspace.job_file("game.uproject", "{}\n");
  // Each entry is one option with its value, if any. A case leaves out the whole entry whose first
  // word matches, so a value never stays behind without its option.
  const std::vector<std::vector<std::string>> all_options = {
      {"--project-name", "P"},      {"--job-file", job.string()},
      {"--product", "unreal"},      {"--product-version", "5.4"},
      {"--submission-name", "s"},   {"--unreal-args=-game"},
      {"--require-windows"},        {"--download-results"},
      {"--download-path", "dl"},    {"--output-path", "out"},
      {"--machine-type", "cpu-16"}, {"--machines", "2"},
      {"--skip-credits-budget"},    {"--confirm"}};
  // Long questions are matched only by their ends, e.g. "Current default = 2).".
  // --skip-credits-budget is left out twice. The second time, --credits-budget 5 answers the
  // budget question, so the run reaches the budget-action question instead.
  const struct {
    std::string left_out;
    std::vector<std::string> added;
    std::string question_and_options; // the end of the line
  } cases[] = {
      {"--product-version", {}, "\"Select unreal version\": pass --product-version"},
      {"--submission-name", {}, "\"Submission name\": pass --submission-name"},
      {"--download-results",
       {},
       "\"Do want to download the results?\": pass --download-results or --no-download-results"},
      {"--download-path",
       {},
       "\"Specify the local folder path to download results\": pass --download-path"},
      {"--output-path",
       {},
       "\"Specify the folder path where results get created\": pass --output-path"},
      {"--machine-type", {}, "\"Select machine type\": pass --machine-type"},
      {"--machines", {}, "Current default = 2).\": pass --machines"},
      {"--skip-credits-budget",
       {},
       "in your account.\": pass --credits-budget or --skip-credits-budget"},
      {"--skip-credits-budget",
       {"--credits-budget", "5"},
       "\"Select an action to trigger once your credits budget is exceeded.\": pass "
       "--credits-budget-action"},
  };
  // Every option name that an error line tells the user to pass must exist in the submit command's
  // option table.
  const cli::CommandDef* submit = cli::find_command("submit");
  ASSERT_NE(submit, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question_and_options);
    std::vector<std::string> words = {"submit"};
    for (const auto& option : all_options)
      if (option.front() != c.left_out) words.insert(words.end(), option.begin(), option.end());
    words.insert(words.end(), c.added.begin(), c.added.end());
    const AgentMark sim(shared_sim());
    const FlowRun run = run_flow(sim.url, words, "");
    EXPECT_TRUE(run.out.ends_with("Stopping submission.\n")) << run.out;
    EXPECT_TRUE(run.err.starts_with("input ended without an answer to \"")) << run.err;
    EXPECT_TRUE(run.err.ends_with(c.question_and_options + "\n")) << run.err;
    // The text from ": pass " on, e.g. ": pass --download-results or --no-download-results".
    const std::string options =
        c.question_and_options.substr(c.question_and_options.find(": pass "));
    // Each "--" starts an option name, and the next search begins two characters later.
    for (std::size_t at = options.find("--"); at != std::string::npos;
         at = options.find("--", at + 2)) {
      // The name runs up to the next space. For the last name, find returns npos, and substr
      // clamps the length to the end of the string. Traced: at=7 gives "--download-results", and
      // the next "--" gives "--no-download-results".
      const std::string name = options.substr(at, options.find(' ', at) - at);
      EXPECT_TRUE(std::any_of(submit->options.begin(), submit->options.end(),
                              [&](const cli::OptionDef& option) { return option.name == name; }))
          << name;
    }
  }
}

// -------------------------------------------------------------- names --

TEST_F(UnfitNames, AnUnfitProjectNameStopsBeforeTheJobFileAndTheAgent) {
  // Each reason is the tail of the error line. The "\xc2\x9b" case checks that a control character
  // written as two bytes is refused too.
  const struct {
    std::string project_name;
    std::string why;
  } cases[] = {
      {" \t ", "it is empty or only white space"},
      {"P\x01", "it holds a control character"},
      {"P\xc2\x9b", "it holds a control character"},
      {"P\xff", "it is not UTF-8 text"},
      {"shots\\P", "it holds a backslash"},
      {"..", "it has a '.' or '..' component"},
      {"shots/./P", "it has a '.' or '..' component"},
      {"P/../../etc", "it has a '.' or '..' component"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project_name);
    const AgentMark sim(shared_sim());
    Workspace workspace;
    const fs::path job = workspace.job_file("run.sh", "pmemd.cuda -O -i md.in\n");
    // An old step file sits in the job folder; it must still exist afterwards, which shows the
    // name check runs before anything touches the job folder.
    const fs::path step = workspace.job_file("__qb_step1", "old step");
    const FlowRun run = run_flow(sim.url, {"submit", "--project-name", c.project_name, "--job-file",
                                           job.string(), "--confirm"});
    EXPECT_EQ(run.exit_status, 1);
    // The error goes to standard output, alone, with no banner or progress before it.
    EXPECT_EQ(run.out,
              "Error: '--project-name' argument is not a valid project name: " + c.why + ".\n");
    // The agent never saw a request.
    EXPECT_TRUE(sim.request_lines().empty());
    EXPECT_TRUE(fs::exists(step));
  }
}

// The submission name is the download folder's one name below qb_results;
// the request carries it as given.
TEST_F(UnfitNames, TheSubmissionNameIsOneFolderOfTheDownloadPath) {
  // Traced from the cases: each '/' and '\' in the name becomes '_' in the download folder
  // ("a\b/c" becomes "a_b_c"), and a bare ".." becomes "__". The dots of "../../outside" are kept,
  // so it becomes ".._.._outside".
  const struct {
    std::string submission_name;
    std::string download_folder;
  } cases[] = {
      {"../../outside", ".._.._outside"},
      {"/etc", "_etc"},
      {"a\\b/c", "a_b_c"},
      {"..", "__"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.submission_name);
    const AgentMark sim(shared_sim());
    VraySetup setup;
    // The last --submission-name given is the one taken.
    const FlowRun run = run_flow(
        sim.url, setup.words({"--submission-name", c.submission_name, "--machine-type", "cpu-16",
                              "--machines", "1", "--skip-credits-budget", "--confirm"}));
    EXPECT_EQ(run.exit_status, 0) << run.out;
    const Json body = submission_since(sim);
    ASSERT_FALSE(body.is_null());
    // Only the download folder is altered; the request keeps the name exactly as typed.
    EXPECT_EQ(body["project_request"]["submission_name"], c.submission_name);
    // The scene's upload pattern maps to the folder below qb_results. The same map must appear
    // both at the top of the body and inside project_request.
    const Json expected_watch = {
        {"/P/scene/.+", (setup.workspace.job_dir / "qb_results" / c.download_folder).string()}};
    EXPECT_EQ(body["watch_files"], expected_watch);
    EXPECT_EQ(body["project_request"]["watch_files"], expected_watch);
  }
}

// A job folder or job file whose name is not UTF-8 cannot be named in the
// request: one line, before the agent is asked anything.
TEST_F(UnfitNames, AJobPathThatIsNotUtf8StopsBeforeTheAgent) {
  const struct {
    const char* what;
    std::string folder;
    std::string file;
    std::string message;
  } cases[] = {
      {"folder", "shots-\xff\xfe", "job.sh",
       "Error: the job folder's path is not UTF-8 text, so a request to Tavrin service cannot "
       "carry it\n"},
      {"file", "shots", "job-\xe9.sh",
       "Error: the job file's name is not UTF-8 text, so a request to Tavrin service cannot "
       "carry it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const AgentMark sim(shared_sim());
    Workspace workspace;
    // The file is made inside a subfolder, so that the folder name itself can hold the bytes under
    // test.
    const fs::path job = workspace.job_file(c.folder + "/" + c.file, "gmx mdrun -deffnm md\n");
    const FlowRun run = run_flow(sim.url, {"submit", "--project-name", "P", "--job-file",
                                           job.string(), "--product", "gromacs", "--confirm"});
    EXPECT_EQ(run.exit_status, 1);
    // The error line goes to standard output, and no request reaches the agent.
    EXPECT_EQ(run.out, c.message);
    EXPECT_TRUE(sim.request_lines().empty());
  }
}

} // namespace
} // namespace quillbarrow::test
