// What the built tool prints and sends for one whole V-Ray submission
// answered on standard input, banner included. (The other kinds of job,
// the upload flags and the agent's answers to the sending are run
// in-process: submit_flow_test.cpp.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/submit_harness.hpp"

namespace quillbarrow::test {
namespace {

using Lines = std::vector<std::string>;

// Runs the built tool as a separate process against a simulated agent, typing the whole V-Ray
// submission into standard input. It then checks four things: the exit status and both output
// streams, the requests the agent logged, the submission body the agent kept, and the files left
// in the job directory. The question strings here are the exact texts the prompts must print,
// compared character for character.
const std::string PRODUCT_QUESTION =
    "? Select product\n  1) vray\n  2) unreal\n  3) amber\n  4) gromacs\n  5) namd\n"
    "Default: vray\n";
const std::string MACHINE_TYPE_QUESTION =
    "? Select machine type\n  1) cpu-16\n  2) cpu-32\n  3) gpu-a10\nDefault: cpu-16\n";
const std::string BUDGET_QUESTION =
    "? Enter a value greater than zero to set a credits budget. A value of zero or less will "
    "mean that no credits budget will be set and your submission will only be limited by the "
    "number of credits in your account.\nDefault: 0\n";
const std::string CONFIRM_QUESTION = "? Confirm to submit project?\nDefault: yes\n";

TEST(Requests, VraySubmissionAnsweredOnStandardInput) {
  AgentSim sim;
  Workspace workspace;
  const fs::path scene = workspace.job_file("scene.vrscene", scene_text(true));
  // The expected remap file name carries these seconds, and its "25" goes with the 0.25 s
  // fraction, so changing this time means changing both expected names below.
  set_mtime(scene, 1700000000, 250000000);
  // The answers are taken in prompt order: "1" picks vray, "6.0" names the version, the empty line
  // takes the default name "scene", "2" picks cpu-32, "3" sets instances, "12.5" is the budget,
  // "alert" names the action, and "y" confirms.
  const RunResult run =
      workspace.run(sim.url, {"submit", "--project-name", "P", "--job-file", scene.string()},
                    "1\n6.0\n\n2\n3\n12.5\nalert\ny\n");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  // The version prompt defaults to 5.1, yet typing "6.0" is accepted. The budget-action menu
  // prints no Default line, unlike the other prompts.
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
  // Only POST lines are checked: each must send a JSON content type.
  for (const Json& line : sim.log_lines()) {
    if (line["method"] != "POST") continue;
    EXPECT_EQ(line["headers"].value("content-type", ""), "application/json") << line.dump();
    // The /machines body is compared as raw text, so key order and spacing must match exactly.
    if (line["path"] == "/machines") {
      EXPECT_EQ(line["body"], R"({"operation": "render", "app": "vray", "category": "all", )"
                              R"("plugins": []})");
    }
  }

  // The pattern in watch_files is expected both inside project_request and at the top level.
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
  // Only the opening of the parsed-info file is fixed; the rest of its content is left unchecked.
  EXPECT_TRUE(read_text(workspace.job_dir / ".parsed-info").starts_with("{\"asset_files\": ["));
}

}  // namespace
}  // namespace quillbarrow::test
