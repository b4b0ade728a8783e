// What the submit command tells before it sends: the asset report of a
// V-Ray scene and the options that act on it, the summary before the
// confirmation, a dry run's request, the --json result and the job ids,
// run in-process against the stand-in agent; one process test for what
// --json leaves on standard output.

#include "e2e/submit_harness.hpp"
#include "support/flow_runner.hpp"
#include "support/test_server.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace quillbarrow::test {
namespace preflight {

using Lines = std::vector<std::string>;

// Tests of this fixture take the agent from shared_sim() and wrap it in a fresh AgentMark for each
// run, then read that mark's requests and kept submissions.
class AssetReportFlow : public SharedAgentTest {};

// `expected` (its first line the counts, "JOB" standing for `job_dir`)
// stands in `err` line by line from the counts on.
void expect_report(const std::string& err, Lines expected, const fs::path& job_dir) {
  // Every "JOB" in every expected line becomes the job folder's path, so "JOB/conf.gro" with a job
  // folder of /tmp/w/job reads "/tmp/w/job/conf.gro".
  for (std::string& line : expected)
    for (std::size_t at; (at = line.find("JOB")) != std::string::npos;)
      line.replace(at, 3, job_dir.string());
  // The report is located by its counts line rather than by position, so any lines the flow prints
  // before it on standard error do not matter.
  const Lines lines = split_lines(err);
  const auto counts = std::find(lines.begin(), lines.end(), expected.front());
  ASSERT_NE(counts, lines.end()) << err;
  // Makes sure enough lines follow the counts line before the slice is taken, so the slice never
  // runs past the end; a failure here returns from this helper only, and callers check
  // HasFatalFailure themselves.
  ASSERT_GE(lines.end() - counts, std::ssize(expected)) << err;
  // Compares exactly as many lines as are expected, in order, so a report line that is missing,
  // extra or moved within that span fails.
  EXPECT_EQ(Lines(counts, counts + std::ssize(expected)), expected);
}
// Empty fixtures whose names only group the tests below by what they check.
class DryRunFlow : public SharedAgentTest {};
class JsonResultFlow : public SharedAgentTest {};
class SummaryFlow : public SharedAgentTest {};

// Options that answer every question other than the project name and job file, so a run needs no
// standard input; --confirm means no confirmation answer is read either.
const Lines ANSWERS = {"--product",         "vray", "--product-version",     "6.2",
                       "--submission-name", "s",    "--machine-type",        "cpu-16",
                       "--machines",        "1",    "--skip-credits-budget", "--confirm"};

// The example scene and its texture folder copied into a fresh workspace.
struct ExampleScene {
  // The example folder's contents land in the job folder, which the Workspace constructor has
  // already made; the scene's time is fixed because the remap file's name carries it, as in
  // "shot-1700000000-0.xml" for 1700000000 seconds and 0 nanoseconds.
  ExampleScene() {
    fs::copy(fs::path(QB_EXAMPLES_DIR) / "vray", workspace.job_dir, fs::copy_options::recursive);
    set_mtime(scene, 1700000000, 0);
  }
  // The order is submit, the project name and job file, ANSWERS, then `extra`, so a test's own
  // options always come last.
  Lines words(Lines extra) const {
    Lines words = {"submit", "--project-name", "P", "--job-file", scene.string()};
    words.insert(words.end(), ANSWERS.begin(), ANSWERS.end());
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  }
  // Declared before `scene`, which is built from its job_dir; members are initialized in
  // declaration order, so both exist before the constructor body copies and stamps the scene.
  Workspace workspace;
  fs::path scene = workspace.job_dir / "shot.vrscene";
};

// Matches whole lines only, so a text that merely contains `line` inside a longer line does not
// count.
bool contains_line(const std::string& text, const std::string& line) {
  const Lines lines = split_lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Used to require that a note appears exactly once, or that a request was never made.
std::size_t count_of(const Lines& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Every file below `folder`, hidden ones included, with its content.
std::map<std::string, std::string> folder_snapshot(const fs::path& folder) {
  // Keys are paths relative to `folder`; directories and other non-regular entries map to "<not a
  // file>", so a new empty folder also changes the snapshot.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    files[fs::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? read_text(entry.path()) : "<not a file>";
  return files;
}

// ------------------------------------------------------- asset report --

TEST_F(AssetReportFlow, ExampleSceneAndTheOptionsThatActOnIt) {
  // One run of the example scene: `report` starts at the counts line, and "MISSING" as its last
  // line stands for a line built later from the workspace path.
  struct Case {
    const char* what;
    Lines flags;
    std::string extra_scene_text; // appended to the example scene
    Lines report;                 // the report's lines on standard error
    int exit_status;
    Lines files; // the upload, when sent
  };
  // The example scene's one relative texture that a plain run neither uploads nor remaps.
  const std::string left_behind =
      "Left behind: textures/sticker.png (pass --upload-all-files or --upload-scene-assets)";
  // Appended to the scene; textures/gone.png is never written, so the report counts it as missing.
  const std::string missing_texture = "\nBitmapBuffer gone {\n  file=\"textures/gone.png\";\n}\n";
  // Counts across cases: a plain run remaps 3 and leaves sticker.png behind; --upload-scene-assets
  // moves it to uploaded; --upload-all-files also sends other.png, which the scene never names,
  // yet the count stays 1 uploaded; a strict run with 1 left behind or missing exits 1.
  const std::vector<Case> cases = {
      {"plain",
       {},
       "",
       {"Scene assets: 0 uploaded, 3 remapped, 1 left behind, 0 missing", left_behind},
       0,
       {"shot-1700000000-0.xml", "shot.vrscene"}},
      {"--upload-scene-assets",
       {"--upload-scene-assets"},
       "",
       {"Scene assets: 1 uploaded, 3 remapped, 0 left behind, 0 missing"},
       0,
       {"shot-1700000000-0.xml", "shot.vrscene", "textures/sticker.png"}},
      {"--upload-all-files",
       {"--upload-all-files"},
       "",
       {"Scene assets: 1 uploaded, 3 remapped, 0 left behind, 0 missing"},
       0,
       {"shot-1700000000-0.xml", "shot.vrscene", "textures/other.png", "textures/sticker.png"}},
      {"--strict-assets",
       {"--strict-assets"},
       "",
       {"Scene assets: 0 uploaded, 3 remapped, 1 left behind, 0 missing", left_behind},
       1,
       {}},
      {"a missing texture, --upload-scene-assets --strict-assets",
       {"--upload-scene-assets", "--strict-assets"},
       missing_texture,
       {"Scene assets: 1 uploaded, 3 remapped, 0 left behind, 1 missing", "MISSING"},
       1,
       {}},
  };
  // Each case gets its own agent mark and its own copied workspace, so no earlier case's files or
  // requests reach the next.
  for (const Case& c : cases) {
    const AgentMark sim(shared_sim());
    ExampleScene example;
    // A file under the textures folder that the scene does not reference; only --upload-all-files
    // puts it into the upload.
    write_text(example.workspace.job_dir / "textures" / "other.png", "not in the scene");
    // Appending rewrites the scene and changes its modification time, so the time is set back to
    // keep the remap file named "shot-1700000000-0.xml".
    if (!c.extra_scene_text.empty()) {
      write_text(example.scene, read_text(example.scene) + c.extra_scene_text);
      set_mtime(example.scene, 1700000000, 0);
    }
    const FlowRun run = run_flow(sim.url, example.words(c.flags));
    EXPECT_EQ(run.exit_status, c.exit_status) << c.what << run.out << run.err;
    // The missing line holds the absolute path of the case's own workspace, so it can only be
    // built here and not in the case table.
    Lines report = c.report;
    if (report.back() == "MISSING")
      report.back() = "Missing: textures/gone.png (not found at " +
                      (example.workspace.job_dir / "textures/gone.png").string() +
                      "; correct the path in the scene or add a path mapping for its folder)";
    const Lines err = split_lines(run.err);
    const auto counts = std::find(err.begin(), err.end(), report.front());
    ASSERT_NE(counts, err.end()) << c.what << run.err;
    // The slice is shortened to the lines that remain, so a short standard error yields a mismatch
    // rather than running past the end.
    EXPECT_EQ(
        Lines(counts, counts + std::min<std::ptrdiff_t>(err.end() - counts, std::ssize(report))),
        report)
        << c.what;
    // Standard output keeps its lines only.
    EXPECT_EQ(run.out.find("Scene assets"), std::string::npos) << c.what;
    const auto requests = sim.request_lines();
    // The body is compared as sent, not in stable form, so both the order and the names of the
    // uploaded files must match the expected list.
    if (c.exit_status == 0) {
      ASSERT_EQ(sim.submissions().size(), 1u) << c.what;
      const Json body = Json::parse(read_text(sim.submissions()[0]));
      EXPECT_EQ(body["project_files"]["files"], Json(c.files)) << c.what;
    } else {
      // A strict stop ends standard output with the error and happens before the credits request,
      // so the agent sees neither GET /credits-info nor POST /project-submit.
      EXPECT_TRUE(
          run.out.ends_with("Error: 1 scene asset is left behind or missing (--strict-assets).\n"))
          << c.what << run.out;
      EXPECT_EQ(count_of(requests, "POST /project-submit"), 0u) << c.what;
      EXPECT_EQ(count_of(requests, "GET /credits-info"), 0u) << c.what;
      EXPECT_TRUE(sim.submissions().empty()) << c.what;
    }
  }
}

// The Unreal flow still asks questions the options leave open; the three input lines answer them.
TEST_F(AssetReportFlow, AssetOptionsOutsideVRayAndTheSimulationProducts) {
  const AgentMark sim(shared_sim());
  Workspace workspace;
  const fs::path job = workspace.job_file("Game.uproject", "{}");
  const FlowRun run =
      run_flow(sim.url,
               {"submit", "--project-name", "P", "--job-file", job.string(), "--product", "unreal",
                "--product-version", "5.3", "--submission-name", "s", "--machine-type", "cpu-16",
                "--machines", "1", "--skip-credits-budget", "--confirm", "--strict-assets"},
               "-game\ny\nn\n");
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  // The note appears exactly once, and the run still succeeds with status 0, since the option is
  // ignored for this product.
  EXPECT_EQ(count_of(split_lines(run.err),
                     "Note: --strict-assets has no effect here: only V-Ray scenes and Amber, "
                     "GROMACS and NAMD jobs have an asset report."),
            1u)
      << run.err;

  // Two asset options that conflict: the run exits with status 2 and standard output holds only
  // the error line.
  const FlowRun mistake =
      run_flow(sim.url, {"submit", "--project-name", "P", "--job-file", job.string(),
                         "--upload-scene-assets", "--disable-project-upload"});
  EXPECT_EQ(mistake.exit_status, 2);
  EXPECT_EQ(mistake.out,
            "Error: --upload-scene-assets cannot be used with --disable-project-upload.\n");
}

// A GROMACS job of two lines: the second reads what the first writes, the
// topology's includes are followed (one in a subfolder, one of the
// installation's force fields), the structure file is missing and the
// checkpoint is absent.
TEST_F(AssetReportFlow, SimulationInputsAndTheOptionsThatActOnThem) {
  // One GROMACS run; `counts` is empty unless the case passes --json, and only then is standard
  // output parsed.
  struct Case {
    Lines flags;
    Lines report; // "JOB" stands for the job folder
    int exit_status;
    Lines files;        // the upload, when sent
    std::string counts; // the --json result's "assets", with --json
  };
  // Kept as a separate constant because every case reports conf.gro as missing in the same words.
  const std::string missing = "Missing: conf.gro (not found at JOB/conf.gro; correct the path in "
                              "the job file or copy the file below the job folder)";
  // Counts: md.mdp and topol.top are the 2 uploaded inputs, itp/lig.itp is the one left behind
  // until --upload-scene-assets makes it 3 uploaded, and conf.gro stays missing; a strict run
  // stops on 1 + 1 = 2 job inputs.
  const std::vector<Case> cases = {
      {{},
       {"Job inputs: 2 uploaded, 1 left behind, 1 missing",
        "Left behind: itp/lig.itp (pass --upload-all-files or --upload-scene-assets)", missing},
       0,
       {"__qb_step1", "__qb_step2", "md.mdp", "run.sh", "topol.top"},
       ""},
      {{"--upload-scene-assets"},
       {"Job inputs: 3 uploaded, 0 left behind, 1 missing", missing},
       0,
       {"__qb_step1", "__qb_step2", "itp/lig.itp", "md.mdp", "run.sh", "topol.top"},
       ""},
      {{"--upload-scene-assets", "--json"},
       {"Job inputs: 3 uploaded, 0 left behind, 1 missing", missing},
       0,
       {"__qb_step1", "__qb_step2", "itp/lig.itp", "md.mdp", "run.sh", "topol.top"},
       R"({"uploaded": 3, "remapped": 0, "left_behind": 0, "missing": 1, "case_differs": 0,
                         "unmapped": 0})"},
      {{"--strict-assets"},
       {"Job inputs: 2 uploaded, 1 left behind, 1 missing",
        "Left behind: itp/lig.itp (pass --upload-all-files or --upload-scene-assets)", missing},
       1,
       {},
       ""},
  };
  for (const Case& c : cases) {
    const AgentMark sim(shared_sim());
    Workspace workspace;
    // Two command lines: grompp writes md.tpr and mdrun reads it, while conf.gro and md.cpt are
    // never created.
    const fs::path job = workspace.job_file(
        "run.sh", "gmx grompp -f md.mdp -c conf.gro -p topol.top -o md.tpr -maxwarn 1\n"
                  "gmx mdrun -deffnm md -cpi md.cpt -nt 8\n");
    workspace.job_file("md.mdp", "integrator = md\n");
    // One include names a force field folder that is not in the job folder, the other a file in a
    // subfolder that does exist.
    workspace.job_file("topol.top",
                       "#include \"amber99sb.ff/forcefield.itp\"\n#include \"itp/lig.itp\"\n");
    workspace.job_file("itp/lig.itp", "[ moleculetype ]\n");
    Lines words = {"submit",     "--project-name",    "P",       "--job-file",
                   job.string(), "--product",         "gromacs", "--product-version",
                   "2023.3",     "--submission-name", "s",       "--machine-type",
                   "cpu-16",     "--machines",        "1",       "--skip-credits-budget",
                   "--confirm"};
    words.insert(words.end(), c.flags.begin(), c.flags.end());
    const FlowRun run = run_flow(sim.url, words);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.out << run.err;
    expect_report(run.err, c.report, workspace.job_dir);
    // expect_report can fail fatally inside the helper; returning here keeps the rest of the case
    // from being checked against a report that was not found.
    if (HasFatalFailure()) return;
    // Neither the absent checkpoint nor the installation's include is counted in the report; each
    // only gets one note on standard error.
    for (const std::string note :
         {"Note: the checkpoint md.cpt (-cpi of gmx mdrun on line 2) is not there; the run starts "
          "afresh without it.",
          "Note: amber99sb.ff/forcefield.itp (#include in topol.top) is not in the job folder; it "
          "is taken as a file of the program's installation."})
      EXPECT_EQ(count_of(split_lines(run.err), note), 1u) << run.err;
    // The report goes to standard error, so standard output never carries it, with or without
    // --json.
    EXPECT_EQ(run.out.find("Job inputs"), std::string::npos);
    if (!c.counts.empty()) {
      EXPECT_EQ(Json::parse(run.out)["assets"], Json::parse(c.counts)) << run.out;
    }
    if (c.exit_status == 0) {
      ASSERT_EQ(sim.submissions().size(), 1u);
      const Json body = Json::parse(read_text(sim.submissions()[0]));
      EXPECT_EQ(body["project_files"]["files"], Json(c.files));
    } else {
      EXPECT_TRUE(
          run.out.ends_with("Error: 2 job inputs are left behind or missing (--strict-assets).\n"))
          << run.out;
      EXPECT_EQ(count_of(sim.request_lines(), "POST /project-submit"), 0u);
      // A strict stop leaves no step file behind in the job folder.
      EXPECT_FALSE(fs::exists(workspace.job_dir / "__qb_step1"));
    }
  }
}

// An Amber input that exists outside the job folder is missing for the
// farm, which receives the job folder only; --json counts it so.
TEST_F(AssetReportFlow, AnAmberInputOutsideTheJobFolderIsMissing) {
  const AgentMark sim(shared_sim());
  Workspace workspace;
  // A sibling of the job folder, so the file exists on disk but lies outside what is uploaded.
  const fs::path shared = workspace.job_dir.parent_path() / "shared" / "sys.prmtop";
  fs::create_directories(shared.parent_path());
  write_text(shared, "%VERSION\n");
  // The job file names the outside file by its absolute path, and names the other two inputs
  // relative to the job folder.
  const fs::path job = workspace.job_file("md.sh", "pmemd.cuda -O -i md.in -p " + shared.string() +
                                                       " -c sys.rst7\n");
  workspace.job_file("md.in", "&cntrl\n/\n");
  workspace.job_file("sys.rst7", "\n");
  const FlowRun run = run_flow(
      sim.url, {"submit", "--project-name", "P", "--job-file", job.string(), "--product", "amber",
                "--product-version", "24", "--submission-name", "s", "--machine-type", "cpu-16",
                "--machines", "1", "--skip-credits-budget", "--confirm", "--json"});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  // Worked counts: md.in and sys.rst7 are the 2 uploaded inputs, and the outside sys.prmtop is the
  // 1 missing, even though it exists.
  EXPECT_EQ(Json::parse(run.out)["assets"],
            Json::parse(
                R"({"uploaded": 2, "remapped": 0, "left_behind": 0, "missing": 1, "case_differs": 0,
                         "unmapped": 0})"));
  EXPECT_TRUE(contains_line(run.err, "Missing: " + shared.string() + " (" + shared.string() +
                                         " lies outside the job folder, which is all the farm "
                                         "receives; correct the path in the job file or copy the "
                                         "file below the job folder)"))
      << run.err;
}

TEST_F(AssetReportFlow, UnrealContentAndConfigFoldersLeftBehindAreNamed) {
  const AgentMark sim(shared_sim());
  Workspace workspace;
  const fs::path job = workspace.job_file("Game.uproject", "{}");
  // Only a Content folder is made, so the note about Config must not appear.
  workspace.job_file("Content/Map.umap", "m");
  const Lines words = {"submit",     "--project-name",    "P",      "--job-file",
                       job.string(), "--product",         "unreal", "--product-version",
                       "5.3",        "--submission-name", "s",      "--machine-type",
                       "cpu-16",     "--machines",        "1",      "--skip-credits-budget",
                       "--confirm"};
  const std::string input = "-game\ny\nn\n";
  const FlowRun run = run_flow(sim.url, words, input);
  EXPECT_TRUE(contains_line(run.err,
                            "Note: the project folder's Content folder will not be uploaded "
                            "(pass --upload-all-files to upload it)."))
      << run.err;
  EXPECT_EQ(run.err.find("Config folder"), std::string::npos) << run.err;
  // The same options plus --upload-all-files, which uploads the Content folder, so its note goes
  // away.
  Lines all_files = words;
  all_files.push_back("--upload-all-files");
  const FlowRun recursive = run_flow(sim.url, all_files, input);
  EXPECT_EQ(recursive.err.find("Content folder"), std::string::npos) << recursive.err;
}

// A scene split across files: the included files are assets of the
// report, and a relative path inside one is found beside it when not beside
// the main scene.
TEST_F(AssetReportFlow, IncludedFilesAreReportedAndAMissingOneStopsAStrictRun) {
  // One run of a scene split across files; "JOB" in the report lines stands for the job folder.
  struct Case {
    Lines flags;
    Lines report;
    int exit_status;
    Lines files;
  };
  // With --upload-scene-assets, geo.vrscene and bump.png are the 2 uploaded, Z:/tex/wood.png is
  // the 1 remapped and absent.vrscene the 1 missing; without it, both files are left behind,
  // giving 2 + 1 = 3 in the strict error.
  const std::vector<Case> cases = {
      {{"--upload-scene-assets"},
       {"Scene assets: 2 uploaded, 1 remapped, 0 left behind, 1 missing"},
       0,
       {"parts/geo.vrscene", "parts/maps/bump.png", "scene-1700000000-0.xml", "scene.vrscene"}},
      {{"--strict-assets"},
       {"Scene assets: 0 uploaded, 1 remapped, 2 left behind, 1 missing",
        "Left behind: maps/bump.png (pass --upload-all-files or --upload-scene-assets)",
        "Left behind: JOB/parts/geo.vrscene (pass --upload-all-files or --upload-scene-assets)",
        "Missing: JOB/absent.vrscene (not found at JOB/absent.vrscene; correct the path in the "
        "scene or add a path mapping for its folder)"},
       1,
       {}},
  };
  for (const Case& c : cases) {
    const AgentMark sim(shared_sim());
    Workspace workspace;
    // The second include is indented, and it is still followed; the texture below Z: is the one
    // that gets remapped.
    const fs::path scene = workspace.job_file(
        "scene.vrscene", "#include \"parts/geo.vrscene\"\n  #include \"absent.vrscene\"\n"
                         "BitmapBuffer a {\n  file=\"Z:/tex/wood.png\";\n}\n");
    // maps/bump.png is relative to parts/, where the file exists, and not to the main scene's
    // folder, where it does not.
    workspace.job_file("parts/geo.vrscene", "BitmapBuffer b {\n  file=\"maps/bump.png\";\n}\n");
    workspace.job_file("parts/maps/bump.png", "b");
    // The included file gets a different time, and the expected remap name still carries only the
    // main scene's 1700000000.
    set_mtime(scene, 1700000000, 0);
    set_mtime(workspace.job_dir / "parts/geo.vrscene", 1600000000, 0);
    Lines words = {"submit", "--project-name", "P", "--job-file", scene.string()};
    words.insert(words.end(), ANSWERS.begin(), ANSWERS.end());
    words.insert(words.end(), c.flags.begin(), c.flags.end());
    const FlowRun run = run_flow(sim.url, words);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.out << run.err;
    expect_report(run.err, c.report, workspace.job_dir);
    if (HasFatalFailure()) return;
    const auto requests = sim.request_lines();
    if (c.exit_status == 0) {
      ASSERT_EQ(sim.submissions().size(), 1u);
      const Json body = Json::parse(read_text(sim.submissions()[0]));
      EXPECT_EQ(body["project_files"]["files"], Json(c.files));
    } else {
      EXPECT_TRUE(run.out.ends_with(
          "Error: 3 scene assets are left behind or missing (--strict-assets).\n"))
          << run.out;
      EXPECT_EQ(count_of(requests, "POST /project-submit"), 0u);
      EXPECT_TRUE(sim.submissions().empty());
    }
  }
}

// A scene naming tile sets, a frame run, a name in another letter case and
// paths of another system's drive and share, as a Windows workstation
// writes them: the tiles are uploaded, and the report tells what the farm
// will miss and why, or finds the paths remapped when mappings cover them.
TEST_F(AssetReportFlow, TilesFramesLetterCaseAndForeignPaths) {
  // One run of the tile and foreign-path scene; an empty `settings` leaves the default settings in
  // place.
  struct Case {
    const char* what;
    Lines flags;
    std::string settings; // empty: the defaults
    Lines report;
    Json counts;
    Lines files; // the upload
  };
  const std::string tail = "; correct the path in the scene or add a path mapping for its folder)";
  // The share's line sorts before the drive's in the report because '/' comes before 'D' in byte
  // order.
  const Lines unmapped = {
      "Unmapped: D:/assets/rock.png (a path of another system; add a path mapping for D: to "
      "\"path_mappings\" in a settings file (quillbarrow-cli config show lists them))",
      "Unmapped: //nas/lib/leaf.png (a path of another system; add a path mapping for //nas/lib "
      "to \"path_mappings\" in a settings file (quillbarrow-cli config show lists them))"};
  // Tokens expand against the files present: <UDIM> matches skin.1001 and skin.1002, <uvtile>
  // matches the u1_v1 and u1_v2 tiles, and #### matches smoke.0001 and smoke.12345 but not
  // smoke.001; those six files are the 6 uploaded.
  const std::vector<Case> cases = {
      {"tiles uploaded",
       {"--upload-scene-assets", "--json"},
       "",
       {"Scene assets: 6 uploaded, 0 remapped, 0 left behind, 1 missing, 1 case differs, "
        "2 unmapped",
        "Missing: tex/gone.<UDIM>.exr (JOB/tex/gone.<UDIM>.exr matches no file by its tile or "
        "frame token" +
            tail,
        "Case differs: tex/Wood.PNG (only JOB/tex/wood.png is there; Linux workers match letter "
        "case, so correct the name in the scene or rename the file)",
        unmapped[1], unmapped[0]}, // the scan gives its assets in byte order
       Json::parse(R"({"uploaded": 6, "remapped": 0, "left_behind": 0, "missing": 1,
                       "case_differs": 1, "unmapped": 2})"),
       {"scene-1700000000-0.xml", "scene.vrscene", "sim/smoke.0001.vdb", "sim/smoke.12345.vdb",
        "tex/bump.u1_v1.png", "tex/bump.u1_v2.png", "tex/skin.1001.exr", "tex/skin.1002.exr"}},
      {"drive and share mapped",
       {"--json"},
       R"({"path_mappings": {"D:": "/d", "\\\\nas\\lib": "/lib"}})",
       {"Scene assets: 0 uploaded, 2 remapped, 6 left behind, 1 missing, 1 case differs, "
        "0 unmapped"},
       Json::parse(R"({"uploaded": 0, "remapped": 2, "left_behind": 6, "missing": 1,
                       "case_differs": 1, "unmapped": 0})"),
       {"scene-1700000000-0.xml", "scene.vrscene"}},
  };
  for (const Case& c : cases) {
    const AgentMark sim(shared_sim());
    Workspace workspace;
    // Paths are written the way Windows writes them, with backslashes, a drive letter and a UNC
    // share; the skin path's backslash is still matched against tex/skin.1001.exr.
    const fs::path scene = workspace.job_file(
        "scene.vrscene", "BitmapBuffer skin {\n  file=\"tex\\skin.<UDIM>.exr\";\n}\n"
                         "BitmapBuffer bump {\n  file=\"tex/bump.<uvtile>.png\";\n}\n"
                         "BitmapBuffer smoke {\n  file=\"sim/smoke.####.vdb\";\n}\n"
                         "BitmapBuffer gone {\n  file=\"tex/gone.<UDIM>.exr\";\n}\n"
                         "BitmapBuffer wood {\n  file=\"tex/Wood.PNG\";\n}\n"
                         "BitmapBuffer rock {\n  file=\"D:\\assets\\rock.png\";\n}\n"
                         "BitmapBuffer leaf {\n  file=\"\\\\nas\\lib\\leaf.png\";\n}\n");
    // tex/wood.png exists only in lower case, which makes the scene's tex/Wood.PNG a case
    // difference rather than a missing file.
    for (const char* file :
         {"tex/skin.1001.exr", "tex/skin.1002.exr", "tex/bump.u1_v1.png", "tex/bump.u1_v2.png",
          "sim/smoke.0001.vdb", "sim/smoke.12345.vdb", "sim/smoke.001.vdb", "tex/wood.png"})
      workspace.job_file(file, "x");
    set_mtime(scene, 1700000000, 0);
    // The settings file is written only when the case has settings, so the first case runs on the
    // defaults.
    if (!c.settings.empty()) workspace.settings(c.settings);
    Lines words = {"submit", "--project-name", "P", "--job-file", scene.string()};
    words.insert(words.end(), ANSWERS.begin(), ANSWERS.end());
    words.insert(words.end(), c.flags.begin(), c.flags.end());
    const FlowRun run = run_flow(sim.url, words, "", workspace.settings_file);
    EXPECT_EQ(run.exit_status, 0) << c.what << run.out << run.err;
    Lines report = c.report;
    // Same placeholder substitution as expect_report, done inline so that the failure messages can
    // carry the case name.
    for (std::string& line : report)
      for (std::size_t at; (at = line.find("JOB")) != std::string::npos;)
        line.replace(at, 3, workspace.job_dir.string());
    const Lines err = split_lines(run.err);
    const auto counts = std::find(err.begin(), err.end(), report.front());
    ASSERT_NE(counts, err.end()) << c.what << run.err;
    ASSERT_GE(err.end() - counts, std::ssize(report)) << run.err;
    EXPECT_EQ(Lines(counts, counts + std::ssize(report)), report) << c.what;
    const Lines out = split_lines(run.out);
    // With --json, standard output is exactly one line holding the result object.
    ASSERT_EQ(out.size(), 1u) << c.what << run.out;
    EXPECT_EQ(Json::parse(out[0])["assets"], c.counts) << c.what;
    ASSERT_EQ(sim.submissions().size(), 1u) << c.what;
    const Json body = Json::parse(read_text(sim.submissions()[0]));
    EXPECT_EQ(body["project_files"]["files"], Json(c.files)) << c.what;
  }
}

// --strict-assets stops on every kind the farm would miss, naming the kinds
// beyond left behind and missing when they occur.
TEST_F(AssetReportFlow, StrictAssetsStopsOnEachKind) {
  // `scene_assets` lists one file value per BitmapBuffer; `stop` is the whole last line of
  // standard output when the run stops.
  struct Case {
    std::string scene_assets; // the scene's file values, ";" between them
    Lines flags;
    std::string stop; // empty: no stop
  };
  const Lines upload = {"--upload-scene-assets", "--strict-assets"};
  // The error names the extra kinds only when they occur: the last case holds one of each kind
  // (Wood.PNG differs in case, D:/rock.png is unmapped, and loose.png is left behind without an
  // upload option), so 3 assets are named.
  const std::vector<Case> cases = {
      {"tex/skin.<UDIM>.exr", upload, ""},
      {"tex/gone.<UDIM>.exr", upload,
       "Error: 1 scene asset is left behind or missing (--strict-assets)."},
      {"tex/Wood.PNG", upload,
       "Error: 1 scene asset is left behind, missing or under another letter case "
       "(--strict-assets)."},
      {"D:\\assets\\rock.png", upload,
       "Error: 1 scene asset is left behind, missing or unmapped (--strict-assets)."},
      {"\\\\nas\\lib\\leaf.png", upload,
       "Error: 1 scene asset is left behind, missing or unmapped (--strict-assets)."},
      {"tex/Wood.PNG;D:/rock.png;tex/loose.png",
       {"--strict-assets"},
       "Error: 3 scene assets are left behind, missing, under another letter case or unmapped "
       "(--strict-assets)."},
  };
  for (const Case& c : cases) {
    const AgentMark sim(shared_sim());
    Workspace workspace;
    std::string text;
    // Splits on ';' using positions: for "a;b", start 0 gives "a" and start 2 gives "b", and then
    // start becomes 4, past the size 3, which ends the loop.
    for (std::size_t start = 0; start <= c.scene_assets.size();) {
      const std::size_t end = std::min(c.scene_assets.find(';', start), c.scene_assets.size());
      // Each buffer is named after its start offset, so every name is distinct within one scene.
      text += "BitmapBuffer b" + std::to_string(start) + " {\n  file=\"" +
              c.scene_assets.substr(start, end - start) + "\";\n}\n";
      start = end + 1;
    }
    const fs::path scene = workspace.job_file("scene.vrscene", text);
    // These files make skin.<UDIM> resolvable, turn Wood.PNG into a case difference, and give
    // loose.png something to leave behind.
    for (const char* file : {"tex/skin.1001.exr", "tex/wood.png", "tex/loose.png"})
      workspace.job_file(file, "x");
    Lines words = {"submit", "--project-name", "P", "--job-file", scene.string()};
    words.insert(words.end(), ANSWERS.begin(), ANSWERS.end());
    words.insert(words.end(), c.flags.begin(), c.flags.end());
    const FlowRun run = run_flow(sim.url, words);
    // A case without a stop must complete the submission; the rest of the loop body only checks
    // stops.
    if (c.stop.empty()) {
      EXPECT_EQ(run.exit_status, 0) << c.scene_assets << run.out << run.err;
      EXPECT_EQ(sim.submissions().size(), 1u) << c.scene_assets;
      continue;
    }
    EXPECT_EQ(run.exit_status, 1) << c.scene_assets << run.err;
    EXPECT_TRUE(run.out.ends_with(c.stop + "\n")) << c.scene_assets << run.out;
    EXPECT_EQ(count_of(sim.request_lines(), "POST /project-submit"), 0u) << c.scene_assets;
  }
}

// ------------------------------------------------------------ dry run --

TEST_F(DryRunFlow, SendsAndWritesNothingAndPrintsWhatTheRealRunSends) {
  struct Case {
    const char* what;
    std::string job_name;
    std::string job_text;
    Lines words;
  };
  // The Amber case replaces the example's words entirely and adds an old __qb_step9 file, which
  // the dry run must leave exactly as it is.
  const std::vector<Case> cases = {
      {"the example scene", "", "", {"--upload-scene-assets"}},
      {"three Amber steps over an old step file",
       "run.sh",
       "pmemd.cuda -O -i min.in\npmemd.cuda -O -i heat.in\npmemd.cuda -O -i prod.in\n",
       {"--product", "amber", "--product-version", "24", "--credits-budget", "30",
        "--credits-budget-action", "alert"}},
  };
  for (const Case& c : cases) {
    ExampleScene example;
    Lines words = example.words({});
    if (!c.job_name.empty()) {
      const fs::path job = example.workspace.job_file(c.job_name, c.job_text);
      example.workspace.job_file("__qb_step9", "left by an earlier submission");
      words = {"submit",     "--project-name",    "P", "--job-file",
               job.string(), "--submission-name", "s", "--machine-type",
               "cpu-16",     "--machines",        "2", "--confirm"};
    }
    words.insert(words.end(), c.words.begin(), c.words.end());
    // Taken before the dry run and compared right after it, since the real run later in this case
    // may change the folder.
    const auto before = folder_snapshot(example.workspace.job_dir);

    const AgentMark dry_sim(shared_sim());
    Lines dry_words = words;
    dry_words.push_back("--dry-run");
    const FlowRun dry = run_flow(dry_sim.url, dry_words);
    EXPECT_EQ(dry.exit_status, 0) << c.what << dry.err;
    EXPECT_EQ(folder_snapshot(example.workspace.job_dir), before) << c.what;
    // FULL_RUN_REQUESTS holds 11 requests; the dry run makes the first 10 and skips only POST
    // /project-submit.
    std::vector<std::string> reads = FULL_RUN_REQUESTS;
    reads.pop_back();
    EXPECT_EQ(dry_sim.request_lines(), reads) << c.what;
    EXPECT_TRUE(dry_sim.submissions().empty()) << c.what;
    // Standard output holds the request alone; the flow's lines went to
    // standard error.
    const Lines out = split_lines(dry.out);
    ASSERT_EQ(out.size(), 1u) << c.what << dry.out;
    EXPECT_TRUE(contains_line(dry.err, "Fetching user info...")) << c.what;
    // The planned body comes from the dry run's single output line, to be matched against what the
    // real run sends.
    const Json planned = Json::parse(out[0]);

    const AgentMark real_sim(shared_sim());
    // Same words without --dry-run, against a fresh mark, so the agent holds exactly one
    // submission to compare with the plan.
    const FlowRun real = run_flow(real_sim.url, words);
    EXPECT_EQ(real.exit_status, 0) << c.what << real.out;
    ASSERT_EQ(real_sim.submissions().size(), 1u) << c.what;
    const Json sent = Json::parse(read_text(real_sim.submissions()[0]));
    // Both list the files sorted by name, so the order matches too.
    EXPECT_EQ(planned["project_files"], sent["project_files"]) << c.what;
    // stable_form replaces the random job ids (and the dependencies that name them) on both sides,
    // so the three linked Amber steps compare equal.
    expect_same_json(stable_form(planned), stable_form(sent));
  }
}

// --------------------------------------------------------- --json result --

TEST_F(JsonResultFlow, EveryEndGivesOneObject) {
  // `scenario` selects the agent: a JSON object makes a private agent from it, "down" points the
  // run at a closed port, and null uses the shared agent.
  struct Case {
    const char* what;
    Json scenario; // null: the shared agent; "down": no agent
    std::string input;
    Lines extra;
    std::string status;
    int exit_status;
    std::string message_start; // empty: null
  };
  // Each end of a run appears once: success, an agent refusal through a 400 override, no agent at
  // all, no --confirm with empty input, and a dry run.
  const std::vector<Case> cases = {
      {"accepted", nullptr, "", {"--confirm"}, "accepted", 0, ""},
      {"refused",
       Json{{"overrides", {{"POST /project-submit", {{"status", 400}, {"body", Json::object()}}}}}},
       "",
       {"--confirm"},
       "refused",
       1,
       "Submission Failed.\n\nInvalid Request Error:\nInvalid request"},
      {"agent down", "down", "", {"--confirm"}, "failed", 1, "Communication error with Tavrin"},
      {"confirmation cancelled", nullptr, "", {}, "cancelled", 1, "Stopping submission."},
      {"dry run", nullptr, "", {"--confirm", "--dry-run"}, "dry-run", 0, ""},
  };
  for (const Case& c : cases) {
    // A private agent is made only for object scenarios and lives until the end of the iteration;
    // otherwise the reference points at the shared one.
    std::optional<AgentSim> own_sim;
    if (c.scenario.is_object()) own_sim.emplace(c.scenario);
    const AgentSim& sim = own_sim ? *own_sim : shared_sim();
    const AgentMark mark(sim);
    // For "down", the mark's URL is replaced with a closed port, so the tool cannot reach any
    // agent.
    const std::string url =
        c.scenario == "down" ? "http://127.0.0.1:" + std::to_string(closed_port()) : mark.url;
    // VraySetup's scene names the relative tex/wood.png, which is never written; that gives the 1
    // missing expected in "assets" below.
    VraySetup setup;
    Lines words = setup.words(
        {"--machine-type", "cpu-16", "--machines", "3", "--skip-credits-budget", "--json"});
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    const FlowRun run = run_flow(url, words, c.input);
    EXPECT_EQ(run.exit_status, c.exit_status) << c.what << run.err;
    const Lines out = split_lines(run.out);
    ASSERT_EQ(out.size(), 1u) << c.what << run.out;
    const Json result = Json::parse(out[0]);
    Lines members;
    for (const auto& [key, value] : result.items())
      members.push_back(key);
    Lines expected_members = {"status", "exit_status", "project_name", "submission_name",
                              "jobs",   "files",       "assets",       "message"};
    // A dry run's object carries two more members at the end; every other end has the same eight,
    // in this order.
    if (c.status == "dry-run")
      expected_members.insert(expected_members.end(), {"request", "inputs"});
    EXPECT_EQ(members, expected_members) << c.what;
    EXPECT_EQ(result["status"], c.status) << c.what;
    EXPECT_EQ(result["exit_status"], c.exit_status) << c.what;
    EXPECT_EQ(result["project_name"], "P") << c.what;
    if (c.message_start.empty()) {
      EXPECT_TRUE(result["message"].is_null()) << c.what;
    } else {
      EXPECT_TRUE(result["message"].get<std::string>().starts_with(c.message_start))
          << c.what << result["message"];
    }
    // With the agent down, only the common members and the message are checked; job, file and
    // asset details are checked only for runs that got as far as building a request.
    if (c.status == "failed") continue;
    if (c.status == "accepted" || c.status == "refused" || c.status == "dry-run") {
      ASSERT_EQ(result["jobs"].size(), 1u) << c.what;
      const Json& job = result["jobs"][0];
      EXPECT_EQ(job["name"], "scene");
      EXPECT_EQ(job["app"], "vray");
      EXPECT_EQ(job["app_version"], "6.0");
      EXPECT_EQ(job["machine_type"], "cpu-16");
      EXPECT_EQ(job["instances"], 3);
      EXPECT_EQ(result["files"], 2) << c.what; // the scene and its remap file
      EXPECT_EQ(result["assets"], Json::parse(R"({"uploaded": 0, "remapped": 0,
                                                  "left_behind": 0, "missing": 1,
                                                  "case_differs": 0, "unmapped": 0})"))
          << c.what;
    }
    // The id in the result is the one actually sent, and the same id is printed on standard error
    // after the job's name.
    if (c.status == "accepted") {
      const Json sent = Json::parse(read_text(mark.submissions().at(0)));
      EXPECT_EQ(result["jobs"][0]["id"], sent["project_request"]["jobs"][0]["id"]);
      EXPECT_TRUE(contains_line(run.err, "scene: " + result["jobs"][0]["id"].get<std::string>()))
          << run.err;
    }
    // The printed request and the result's job list share one id, so a dry run reports the ids
    // that its request holds.
    if (c.status == "dry-run") {
      EXPECT_EQ(result["request"]["project_request"]["jobs"][0]["id"], result["jobs"][0]["id"]);
    }
  }
}

// The process: with --json, standard output is the object alone; the
// banner and every other line are on standard error.
TEST_F(JsonResultFlow, StandardOutputOfTheProcessIsTheObjectAlone) {
  VraySetup setup;
  // The real process with no --confirm: "y\n" answers the confirmation, whose prompt must then
  // appear on standard error and not on standard output.
  const RunResult run = setup.workspace.run(shared_sim().url,
                                            setup.words({"--machine-type", "cpu-16", "--machines",
                                                         "1", "--skip-credits-budget", "--json"}),
                                            "y\n");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const Lines out = split_lines(run.out);
  ASSERT_EQ(out.size(), 1u) << run.out;
  EXPECT_EQ(Json::parse(out[0])["status"], "accepted");
  // Everything other than the object, the banner included, is printed to standard error.
  EXPECT_TRUE(run.err.starts_with(BANNER)) << run.err;
  EXPECT_TRUE(contains_line(run.err, "? Confirm to submit project?")) << run.err;
  EXPECT_TRUE(contains_line(run.err, "Project submission accepted.")) << run.err;
}

// ------------------------------------------------------------ summary --

TEST_F(SummaryFlow, PrintedWithTheConfirmationOptionAndFollowedByTheJobIds) {
  const AgentMark sim(shared_sim());
  Workspace workspace;
  const fs::path job = workspace.job_file(
      "run.sh", "pmemd.cuda -O -i min.in\npmemd.cuda -O -i heat.in\npmemd.cuda -O -i prod.in\n");
  // "--machines 0" selects the account's default, which the summary shows as 2; the three pmemd
  // lines make three steps.
  const FlowRun run = run_flow(sim.url, {"submit",     "--project-name",
                                         "P",          "--job-file",
                                         job.string(), "--product",
                                         "amber",      "--product-version",
                                         "24",         "--submission-name",
                                         "s",          "--machine-type",
                                         "cpu-16",     "--machines",
                                         "0",          "--credits-budget",
                                         "30",         "--credits-budget-action",
                                         "suspend",    "--confirm"});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const Lines err = split_lines(run.err);
  const auto heading = std::find(err.begin(), err.end(), "Submission summary:");
  ASSERT_NE(heading, err.end()) << run.err;
  // The byte total is built from three fixed sizes plus the size of the job file as written,
  // matching the 4 files to upload.
  const std::uintmax_t bytes = 23 + 24 + 24 + fs::file_size(job);
  // Worked numbers: a budget of 30.0 per job across 3 steps caps the chain at 30.0 x 3 = 90.0
  // credits.
  const Lines summary = {"Submission summary:",
                         "  Project: P, submission: s",
                         "  Product: amber 24",
                         "  Machine type: cpu-16 (16 cores)",
                         "  Machines: the account's default (2)",
                         "  Credits budget: 30.0 per job, then suspend (100.0 credits available)",
                         "  The whole chain can spend at most 30.0 x 3 steps = 90.0 credits",
                         "  Files to upload: 4 (" + std::to_string(bytes) + " bytes)",
                         "  Results downloaded to: " + workspace.job_dir.string()};
  // Checks that the summary has all its lines after the heading before slicing, so the slice stays
  // in range.
  ASSERT_GE(err.end() - heading, std::ssize(summary)) << run.err;
  EXPECT_EQ(Lines(heading, heading + std::ssize(summary)), summary);

  const Json sent = Json::parse(read_text(sim.submissions().at(0)));
  Lines ids;
  for (const Json& job_object : sent["project_request"]["jobs"])
    ids.push_back(job_object["name"].get<std::string>() + ": " +
                  job_object["id"].get<std::string>());
  // Then the receipt's line.
  ASSERT_GE(err.size(), 4u);
  // err.end() - 4 up to err.end() - 1 is the three lines just before the receipt, one "name: id"
  // per step in the order they were sent.
  EXPECT_EQ(Lines(err.end() - 4, err.end() - 1), ids);
  // The first step is named "Step 1", so its line starts "Step 1: " followed by the id.
  EXPECT_EQ(ids.front().substr(0, 8), "Step 1: ");
  EXPECT_TRUE(err.back().starts_with("Receipt: ")) << err.back();
}

} // namespace preflight
} // namespace quillbarrow::test
