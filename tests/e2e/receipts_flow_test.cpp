// Receipts of accepted submissions, listed by history and sent again by
// replay: the request the agent received, kept and sent again with new job
// ids; a changed file that stops a replay; a dry run's plan of a multi-step
// job sent by replay.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/submit_harness.hpp"
#include "quillbarrow/cli/receipts/record_commands.hpp"
#include "quillbarrow/cli/receipts/replay_command.hpp"
#include "support/flow_runner.hpp"

namespace quillbarrow::test {
namespace {

using Lines = std::vector<std::string>;

// Adds nothing to SharedAgentTest; each test reaches the shared simulated agent through
// shared_sim() and takes an AgentMark so that it counts only the requests and submissions that
// arrive after the mark.
class ReceiptsFlow : public SharedAgentTest {};

// A three-step Amber job with an input file beside it, and the options that
// answer every question.
struct AmberSetup {
  Workspace workspace;
  // Members are initialised in declaration order, so workspace exists before the job file is
  // written into it; the three pmemd.cuda lines become the step files __qb_step1 to __qb_step3
  // checked in the receipt test.
  fs::path job = workspace.job_file(
      "run.sh", "pmemd.cuda -O -i min.in\npmemd.cuda -O -i heat.in\npmemd.cuda -O -i prod.in\n");
  // The seven bytes of "imin=1\n" are the "size 7" in the changed-file test's expected line.
  fs::path input = workspace.job_file("min.in", "imin=1\n");

  // Builds a full submit command line; `extra` goes after --confirm, e.g. {"--dry-run", "--json"}
  // in the plan test.
  Lines words(Lines extra = {}) const {
    Lines words = {"submit",        "--project-name",    "P",         "--job-file",
                   job.string(),    "--product",         "amber",     "--product-version",
                   "24",            "--submission-name", "s",         "--machine-type",
                   "cpu-16",        "--machines",        "0",         "--skip-credits-budget",
                   "--confirm"};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  }

  // Submits in this process; the one receipt it wrote.
  fs::path submit(const std::string& agent_url) const {
    // EXPECT rather than ASSERT because the function returns a value; with no receipt it returns
    // an empty path, so the caller's later reads fail instead of indexing an empty list.
    const FlowRun run = run_flow(agent_url, words(), "", {}, workspace.receipts_dir);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    const std::vector<fs::path> receipts = receipts_in(workspace.receipts_dir);
    EXPECT_EQ(receipts.size(), 1u);
    return receipts.empty() ? fs::path() : receipts.front();
  }

  // The error_code overload means a missing folder yields an empty list rather than an exception;
  // sorting makes the order independent of the directory's listing order.
  static std::vector<fs::path> receipts_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }
};

// Runs `replay` with `words` (after the command name) in this process.
FlowRun run_replay_flow(const std::string& agent_url, const Lines& words,
                        const fs::path& receipts_folder) {
  Lines command = {"replay"};
  command.insert(command.end(), words.begin(), words.end());
  // A usage failure gives the other variant alternative, and a different command leaves `replay`
  // empty; both are reported as a test failure with an empty FlowRun.
  cli::CommandLineResult result = cli::parse_command_line(command, "quillbarrow-cli");
  auto* parsed = std::get_if<cli::ParsedCommandLine>(&result);
  if (parsed == nullptr || !parsed->replay) {
    ADD_FAILURE() << "not a replay command line";
    return {};
  }
  const Json settings = cli::load_settings({});
  std::ostringstream out;
  // What run_replay writes to std::cerr is captured here, while its standard output goes to `out`;
  // both come back with the exit status.
  StreamCapture err(std::cerr);
  cli::ReplayEnvironment environment{out,      std::cerr, nullptr,
                                     settings, agent_url, receipts_folder};
  const int status = cli::run_replay(*parsed->replay, environment);
  return {status, out.str(), err.text()};
}

// The submissions the agent kept since `mark`, in their stable form.
std::vector<Json> kept_since(const AgentMark& mark) {
  std::vector<Json> kept;
  // stable_form lets tests compare requests across sends; the replay test relies on it to ignore
  // the new job ids.
  for (const fs::path& file : mark.submissions())
    kept.push_back(stable_form(Json::parse(read_text(file))));
  return kept;
}

TEST_F(ReceiptsFlow, AReceiptKeepsTheRequestTheAgentReceivedAndHistoryListsIt) {
  const AgentMark mark(shared_sim());
  AmberSetup setup;
  // Submitting through mark.url makes this one submission visible to mark.submissions().
  const fs::path receipt_file = setup.submit(mark.url);
  ASSERT_EQ(mark.submissions().size(), 1u);
  const Json receipt = Json::parse(read_text(receipt_file));

  Lines members;
  for (const auto& [key, value] : receipt.items()) members.push_back(key);
  // The receipt must hold exactly these eight members, in this order as items() yields them.
  EXPECT_EQ(members, (Lines{"tool_version", "submitted_at", "agent_url", "project_name",
                            "job_file", "request", "jobs", "files"}));
  // The recorded request equals the body the agent kept, not a rebuilt copy of it.
  EXPECT_EQ(receipt["request"], Json::parse(read_text(mark.submissions()[0])));
  EXPECT_EQ(receipt["agent_url"], mark.url);
  EXPECT_EQ(receipt["job_file"], setup.job.string());
  Lines recorded;
  for (const Json& file : receipt["files"]) {
    recorded.push_back(fs::path(file["path"].get<std::string>()).filename().string());
    // An xxh3_128 digest is 128 bits, so 32 hex digits at 4 bits each.
    EXPECT_EQ(file["xxh3_128"].get<std::string>().size(), 32u) << file;
  }
  // The job file first, then the upload (the step files among it).
  EXPECT_EQ(recorded, (Lines{"run.sh", "__qb_step1", "__qb_step2", "__qb_step3", "min.in"}));

  std::ostringstream out, err;
  cli::RecordsEnvironment environment{out, err, setup.workspace.receipts_dir};
  // The output is parsed as JSON with one entry per receipt for project P, and nothing may reach
  // standard error.
  EXPECT_EQ(cli::run_history({"P", true}, environment), 0);
  const Json history = Json::parse(out.str());
  ASSERT_EQ(history.size(), 1u) << out.str();
  EXPECT_EQ(history[0]["receipt"], receipt_file.string());
  EXPECT_EQ(history[0]["project_name"], "P");
  EXPECT_EQ(history[0]["submitted_at"], receipt["submitted_at"]);
  EXPECT_EQ(history[0]["jobs"], receipt["jobs"]);
  EXPECT_EQ(err.str(), "");
}

// The process, with its standard input closed: nothing is asked.
TEST_F(ReceiptsFlow, ReplayOfAReceiptSendsTheSameRequestWithNewJobIds) {
  const AgentMark mark(shared_sim());
  AmberSetup setup;
  const fs::path receipt_file = setup.submit(mark.url);
  // Runs as a separate process, so the closed standard input proves no question is asked.
  const RunResult run = setup.workspace.run(mark.url, {"replay", receipt_file.string()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(lines_after_banner(run.out),
            (Lines{"Sending project submission request to Tavrin service...", ACCEPTED_LINES[0],
                   ACCEPTED_LINES[1], ACCEPTED_LINES[2]}));

  const std::vector<fs::path> sent = mark.submissions();
  ASSERT_EQ(sent.size(), 2u);
  const Json first = Json::parse(read_text(sent[0]));
  const Json second = Json::parse(read_text(sent[1]));
  EXPECT_EQ(stable_form(second), stable_form(first));  // the same but for the ids
  // Each of the three jobs must get a fresh id even though everything else matched.
  for (std::size_t job = 0; job < 3; ++job)
    EXPECT_NE(second["project_request"]["jobs"][job]["id"],
              first["project_request"]["jobs"][job]["id"]);
  // The replay's own receipt.
  const std::vector<fs::path> receipts = AmberSetup::receipts_in(setup.workspace.receipts_dir);
  ASSERT_EQ(receipts.size(), 2u);
  // The folder holds the original receipt and the replay's, so the one that is not the original is
  // the replay's.
  const fs::path own = receipts[0] == receipt_file ? receipts[1] : receipts[0];
  EXPECT_EQ(Json::parse(read_text(own))["request"], second);
  EXPECT_TRUE(has_line(split_lines(run.err), "Receipt: " + own.string())) << run.err;
}

TEST_F(ReceiptsFlow, AChangedFileStopsTheReplayUnlessChangesAreAllowed) {
  AmberSetup setup;
  const fs::path receipt_file = setup.submit(shared_sim().url);
  // The input grows from 7 to 16 bytes ("imin=1\n" plus "maxcyc=5\n"), which is what the expected
  // "size 7 → 16" line reports.
  write_text(setup.input, "imin=1\nmaxcyc=5\n");
  // Kept so the stopped replay can be shown not to have rewritten the step files.
  const auto step_time = fs::last_write_time(setup.workspace.job_dir / "__qb_step1");

  // Marked after the original submission so request_lines shows only the replays' requests.
  const AgentMark mark(shared_sim());
  const FlowRun stopped = run_replay_flow(mark.url, {receipt_file.string()}, {});
  EXPECT_EQ(stopped.exit_status, 1);
  EXPECT_EQ(stopped.out,
            "Error: 1 recorded file has changed since; pass --allow-changed to send the request "
            "anyway.\n");
  EXPECT_EQ(stopped.err, "changed: " + setup.input.string() + " (size 7 \xe2\x86\x92 16)\n");
  // Not even GET /auth is sent: the changed-file check comes before any contact with the agent.
  EXPECT_EQ(mark.request_lines(), Lines{});  // nothing sent
  EXPECT_EQ(fs::last_write_time(setup.workspace.job_dir / "__qb_step1"), step_time);

  const FlowRun allowed =
      run_replay_flow(mark.url, {receipt_file.string(), "--allow-changed"}, {});
  EXPECT_EQ(allowed.exit_status, 0) << allowed.out << allowed.err;
  // The login and the credits checked as a submission checks them.
  EXPECT_EQ(mark.request_lines(),
            (Lines{"GET /auth", "GET /credits-info", "POST /project-submit"}));
  EXPECT_EQ(kept_since(mark).size(), 1u);
}

TEST_F(ReceiptsFlow, ADryRunPlanOfAMultiStepJobIsSentByReplay) {
  AmberSetup setup;
  const FlowRun plan_run = run_flow(shared_sim().url, setup.words({"--dry-run", "--json"}));
  ASSERT_EQ(plan_run.exit_status, 0) << plan_run.err;
  const Json plan = Json::parse(plan_run.out);
  Lines inputs;
  for (const Json& file : plan["inputs"])
    inputs.push_back(fs::path(file["path"].get<std::string>()).filename().string());
  // What exists now: the dry run wrote no step file.
  EXPECT_EQ(inputs, (Lines{"run.sh", "min.in"}));
  // The dry run's --json output is saved as a file so replay can read it as a plan.
  const fs::path plan_file = setup.workspace.state_dir / "plan.json";
  write_text(plan_file, plan_run.out);

  const AgentMark mark(shared_sim());
  const FlowRun replay = run_replay_flow(mark.url, {plan_file.string()}, {});
  EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;
  const std::vector<Json> kept = kept_since(mark);
  ASSERT_EQ(kept.size(), 1u);
  // The sent request matches the plan's request apart from what stable_form leaves out.
  EXPECT_EQ(kept[0], stable_form(plan["request"]));
  const Json& files = kept[0]["project_files"]["files"];
  // Five files (run.sh, three step files, min.in), and each must now exist, so the replay wrote
  // the step files the dry run left out.
  EXPECT_EQ(files.size(), 5u) << files;
  for (const Json& name : files)
    EXPECT_TRUE(fs::is_regular_file(setup.workspace.job_dir / name.get<std::string>())) << name;
  // The step file holds its job line without the trailing newline of the job file.
  EXPECT_EQ(read_text(setup.workspace.job_dir / "__qb_step2"), "pmemd.cuda -O -i heat.in");
}

TEST_F(ReceiptsFlow, AReplayDryRunUnderAnotherNameShowsTheRequestAndSendsNothing) {
  AmberSetup setup;
  const fs::path receipt_file = setup.submit(shared_sim().url);
  const Json recorded = Json::parse(read_text(receipt_file))["request"];
  const AgentMark mark(shared_sim());
  const FlowRun run = run_replay_flow(
      mark.url, {receipt_file.string(), "--project-name", "Q", "--dry-run", "--json"}, {});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const Json result = Json::parse(run.out);
  EXPECT_EQ(result["status"], "dry-run");
  EXPECT_EQ(result["project_name"], "Q");
  // Renaming to Q moves every path under /Q; jobs[1] is the second step.
  EXPECT_EQ(result["request"]["project_request"]["jobs"][1]["path"], "/Q/__qb_step2");
  EXPECT_EQ(result["request"]["project_files"]["remoteRoot"], "/Q");
  EXPECT_EQ(result["inputs"], Json::parse(read_text(receipt_file))["files"]);
  // The dry run still logs in and checks credits but never posts a submission.
  EXPECT_EQ(mark.request_lines(), (Lines{"GET /auth", "GET /credits-info"}));
  EXPECT_EQ(mark.submissions().size(), 0u);
  // An unfit name stops before anything is read or sent.
  const AgentMark later(shared_sim());
  // A name with a ".." component stops the replay before any request, as the empty request_lines
  // below checks.
  const FlowRun unfit =
      run_replay_flow(later.url, {receipt_file.string(), "--project-name", "a/../b"}, {});
  EXPECT_EQ(unfit.exit_status, 1);
  EXPECT_EQ(unfit.out,
            "Error: '--project-name' argument is not a valid project name: it has a '.' or '..' "
            "component.\n");
  EXPECT_EQ(later.request_lines(), Lines{});
}

}  // namespace
}  // namespace quillbarrow::test
