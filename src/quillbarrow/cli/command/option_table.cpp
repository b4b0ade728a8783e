/*
 * Defines the fixed command-line table as namespace-scope constant arrays and exposes it through a
 * few lookup functions. Each OptionDef names one SubmitArgs member through a member pointer chosen
 * by its kind, so every subcommand's options write into the same SubmitArgs. Entries used by
 * several commands (help, --dry-run, --verify, --hash-all, and submit's and replay's --json) are
 * defined once and copied into each command's array. In submit's array the fourteen entries after
 * --help set keeps_prefixes, and each --x/--no-x Switch pair writes the same std::optional<bool>
 * with opposite toggle_value. Spans and positional pointers refer to these static arrays, so what
 * tool_options(), commands() and find_command() return stays valid for the whole run.
 */
#include "quillbarrow/cli/command/option_table.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "quillbarrow/cli/products.hpp"
#include "quillbarrow/model/job.hpp"

namespace quillbarrow::cli {

namespace {

// The only entry here with a short name, and first in every option list, as CommandDef's comment
// requires. It sets keeps_prefixes like the fourteen submit options that follow it.
constexpr OptionDef HELP = {.name = "--help",
                            .short_name = "-h",
                            .kind = OptionKind::Help,
                            .help = "show this help message and exit",
                            .keeps_prefixes = true};

// Shared by `submit` and `replay`.
constexpr OptionDef HASH_ALL = {
    .name = "--hash-all",
    .kind = OptionKind::Flag,
    .help = "hash every file the receipt records, not only those up to 64 MiB",
    .flag = &SubmitArgs::hash_all};
// Used by submit and replay. status, history and config define their own --json with their own
// help, all writing SubmitArgs::json.
constexpr OptionDef JSON_RESULT = {
    .name = "--json",
    .kind = OptionKind::Flag,
    .help = "print the outcome as one JSON object on standard output",
    .flag = &SubmitArgs::json};
// Used by submit and replay.
constexpr OptionDef DRY_RUN = {.name = "--dry-run",
                               .kind = OptionKind::Flag,
                               .help = "print the request instead of sending it; write nothing",
                               .flag = &SubmitArgs::dry_run};
// Used by replay and diff. As a Flag, takes_value() is false for it.
constexpr OptionDef VERIFY = {
    .name = "--verify",
    .kind = OptionKind::Flag,
    .help = "also compare the content of every recorded file with its hash",
    .flag = &SubmitArgs::verify};

// What completion offers after --product: the keys of the product table.
constexpr std::array<std::string_view, 5> PRODUCT_KEYS = {
    product::VRAY, product::AMBER, product::GROMACS, product::NAMD, product::UNREAL};

// Read before any subcommand. --version has no member pointer; its kind alone marks it.
const std::array<OptionDef, 2> TOOL_OPTIONS = {{
    HELP,
    {.name = "--version", .kind = OptionKind::Version, .help = "show the version and exit"},
}};

// The first fourteen after --help are the options `submit` started with;
// the rest came later and give way to them in abbreviations.
const std::array<OptionDef, 27> SUBMIT_OPTIONS = {{
    HELP,
    {.name = "--project-name",
     .kind = OptionKind::Text,
     .metavar = "PROJECT_NAME",
     .help = "Project name",
     .keeps_prefixes = true,
     .text = &SubmitArgs::project_name},
    {.name = "--job-file",
     .kind = OptionKind::Path,
     .metavar = "JOB_FILE",
     .help = "job file absolute path",
     .keeps_prefixes = true,
     .text = &SubmitArgs::job_file},
    {.name = "--skip-auto-download",
     .kind = OptionKind::Flag,
     .help = "pass this flag to prevent auto download of results",
     .keeps_prefixes = true,
     .flag = &SubmitArgs::skip_auto_download},
    {.name = "--disable-project-upload",
     .kind = OptionKind::Flag,
     .help = "pass this flag to disable uploading all files from the root folder of scene file",
     .keeps_prefixes = true,
     .flag = &SubmitArgs::disable_project_upload},
    {.name = "--product",
     .kind = OptionKind::Text,
     .metavar = "PRODUCT",
     .help = "pass this argument to specify the required product from the command line.",
     .keeps_prefixes = true,
     .choices = PRODUCT_KEYS,
     .text = &SubmitArgs::product},
    {.name = "--product-version",
     .kind = OptionKind::Text,
     .metavar = "PRODUCT_VERSION",
     .help = "pass this argument to specify the required product version from the command line.",
     .keeps_prefixes = true,
     .text = &SubmitArgs::product_version},
    {.name = "--machine-type",
     .kind = OptionKind::Text,
     .metavar = "MACHINE_TYPE",
     .help = "pass this argument to specify the required machine type from the command line.",
     .keeps_prefixes = true,
     .text = &SubmitArgs::machine_type},
    {.name = "--submission-name",
     .kind = OptionKind::Text,
     .metavar = "SUBMISSION_NAME",
     .help = "pass this argument to specify the submission name from the command line.",
     .keeps_prefixes = true,
     .text = &SubmitArgs::submission_name},
    {.name = "--machines",
     .kind = OptionKind::Integer,
     .metavar = "MACHINES",
     .help = "pass this argument to specify the number of machines from the command line.\n"
             "Pass 0 to use your default number of machine instances as set in the portal.",
     .keeps_prefixes = true,
     .integer = &SubmitArgs::machines},
    {.name = "--confirm",
     .kind = OptionKind::Flag,
     .help = "pass this argument to confirm the submission from the command line.",
     .keeps_prefixes = true,
     .flag = &SubmitArgs::confirm},
    {.name = "--skip-credits-budget",
     .kind = OptionKind::Flag,
     .help = "pass this argument to skip setting credits budget",
     .keeps_prefixes = true,
     .flag = &SubmitArgs::skip_credits_budget},
    {.name = "--credits-budget",
     .kind = OptionKind::Number,
     .metavar = "CREDITS_BUDGET",
     .help = "pass this argument to specify a budget for your job in terms of credits consumed. "
             "Pass a value greater than zero to set a credits budget. A value of zero or less "
             "will mean that no credits budget will be set and your submission will only be "
             "limited by the number of credits in your account.",
     .keeps_prefixes = true,
     .number = &SubmitArgs::credits_budget},
    {.name = "--credits-budget-action",
     .kind = OptionKind::Text,
     .metavar = "CREDITS_BUDGET_ACTION",
     .help = "pass this argument to specify the action to trigger once the credits budget has "
             "been reached. Supported actions are 'alert', 'suspend' and 'terminate'.",
     .keeps_prefixes = true,
     .choices = Job::CREDITS_BUDGET_ACTIONS,
     .text = &SubmitArgs::credits_budget_action},
    {.name = "--upload-all-files",
     .kind = OptionKind::Flag,
     .help = "pass this flag to upload all the files within the parent folder of the project file",
     .keeps_prefixes = true,
     .flag = &SubmitArgs::upload_all_files},
    {.name = "--upload-scene-assets",
     .kind = OptionKind::Flag,
     .help = "upload the V-Ray scene's assets, or the Amber, GROMACS or NAMD job's input "
             "files, that lie below the job folder",
     .flag = &SubmitArgs::upload_scene_assets},
    {.name = "--strict-assets",
     .kind = OptionKind::Flag,
     .help = "stop when an asset of the V-Ray scene, or an input file of the Amber, GROMACS "
             "or NAMD job, is left behind, missing, there only under another letter case, or "
             "on a drive or share no path mapping covers",
     .flag = &SubmitArgs::strict_assets},
    DRY_RUN,
    JSON_RESULT,
    {.name = "--unreal-args",
     .kind = OptionKind::Text,
     .metavar = "TEXT",
     .help = "the Unreal job's command-line arguments\n"
             "(--unreal-args=TEXT when TEXT begins with '-')",
     .text = &SubmitArgs::unreal_args},
    {.name = "--require-windows",
     .kind = OptionKind::Switch,
     .help = "run the Unreal job on Windows machines",
     .toggle = &SubmitArgs::require_windows,
     .toggle_value = true},
    {.name = "--no-require-windows",
     .kind = OptionKind::Switch,
     .help = "run the Unreal job on any machines",
     .toggle = &SubmitArgs::require_windows,
     .toggle_value = false},
    {.name = "--download-results",
     .kind = OptionKind::Switch,
     .help = "download the Unreal job's results",
     .toggle = &SubmitArgs::download_results,
     .toggle_value = true},
    {.name = "--no-download-results",
     .kind = OptionKind::Switch,
     .help = "do not download the Unreal job's results",
     .toggle = &SubmitArgs::download_results,
     .toggle_value = false},
    {.name = "--download-path",
     .kind = OptionKind::Path,
     .metavar = "PATH",
     .help = "the local folder the Unreal job's results are downloaded to",
     .text = &SubmitArgs::download_path},
    {.name = "--output-path",
     .kind = OptionKind::Path,
     .metavar = "PATH",
     .help = "the folder where the Unreal job's results are created",
     .text = &SubmitArgs::output_path},
    HASH_ALL,
}};

// Only help, because completion's one argument is its positional shell.
const std::array<OptionDef, 1> COMPLETION_OPTIONS = {{HELP}};

// The two shells that completion.hpp has script functions for; the man page shows them as
// "{bash,zsh}".
constexpr std::array<std::string_view, 2> SHELLS = {"bash", "zsh"};
// Required, by PositionalDef's default. Its choices make these two the only accepted words and the
// only words completion offers.
constexpr PositionalDef COMPLETION_SHELL = {
    .name = "shell", .help = "the shell the script is for", .choices = SHELLS};

// Its --json writes the same SubmitArgs::json as submit's, but its help describes what status
// prints.
const std::array<OptionDef, 2> STATUS_OPTIONS = {{
    HELP,
    {.name = "--json",
     .kind = OptionKind::Flag,
     .help = "print the agent's reply itself, as one line of JSON text",
     .flag = &SubmitArgs::json},
}};

// No choices, so any word is accepted as the project name.
constexpr PositionalDef STATUS_PROJECT = {.name = "PROJECT_NAME",
                                          .help = "the name of the project, as it was submitted"};

// Its --project-name is a separate entry from submit's: it writes the same field but has its own
// help and no keeps_prefixes.
const std::array<OptionDef, 7> REPLAY_OPTIONS = {{
    HELP,
    {.name = "--project-name",
     .kind = OptionKind::Text,
     .metavar = "PROJECT_NAME",
     .help = "send the request under this project name",
     .text = &SubmitArgs::project_name},
    DRY_RUN,
    JSON_RESULT,
    VERIFY,
    {.name = "--allow-changed",
     .kind = OptionKind::Flag,
     .help = "send the request although recorded files changed",
     .flag = &SubmitArgs::allow_changed},
    HASH_ALL,
}};

// Another separate --json entry on SubmitArgs::json, with help describing history's array output.
const std::array<OptionDef, 2> HISTORY_OPTIONS = {{
    HELP,
    {.name = "--json",
     .kind = OptionKind::Flag,
     .help = "print the receipts as one JSON array on one line",
     .flag = &SubmitArgs::json},
}};

// diff has one option besides help, and it is shared with replay.
const std::array<OptionDef, 2> DIFF_OPTIONS = {{HELP, VERIFY}};

// Shared by replay and diff. is_path makes completion offer file names, and because it is required
// the synopsis writes it without brackets.
constexpr PositionalDef RECORD_FILE = {
    .name = "FILE",
    .help = "a receipt, the output of submit --dry-run --json, or a request",
    .is_path = true};

// The only positional here with required set to false, so the synopsis writes it in brackets and
// history may be given without it.
constexpr PositionalDef HISTORY_PROJECT = {.name = "PROJECT_NAME",
                                           .help = "list only the receipts of this project",
                                           .required = false};


// config's own --json, writing the same SubmitArgs::json field as the others.
const std::array<OptionDef, 2> CONFIG_OPTIONS = {{
    HELP,
    {.name = "--json",
     .kind = OptionKind::Flag,
     .help = "print the settings as one line of JSON text",
     .flag = &SubmitArgs::json},
}};

// A one-entry list, so the synopsis shows "{show}" and completion offers only show.
constexpr std::array<std::string_view, 1> CONFIG_ACTIONS = {"show"};
constexpr PositionalDef CONFIG_ACTION = {
    .name = "action",
    .help = "show: each setting in force and the file it comes from",
    .choices = CONFIG_ACTIONS};

// This order is the order of the help, the synopsis and the man page's sections, and
// find_command() scans it front to back. Every positional points at a constant above, and replay
// and diff share RECORD_FILE.
const std::array<CommandDef, 7> COMMANDS = {{
    {.name = "submit", .help = "Submit a project", .options = SUBMIT_OPTIONS},
    {.name = "completion",
     .help = "Print a shell completion script",
     .options = COMPLETION_OPTIONS,
     .positional = &COMPLETION_SHELL},
    {.name = "status",
     .help = "Show the status of a submitted project",
     .options = STATUS_OPTIONS,
     .positional = &STATUS_PROJECT},
    {.name = "config",
     .help = "Show the settings in force and where each comes from",
     .options = CONFIG_OPTIONS,
     .positional = &CONFIG_ACTION},
    {.name = "replay",
     .help = "Send a recorded submission again",
     .options = REPLAY_OPTIONS,
     .positional = &RECORD_FILE},
    {.name = "history",
     .help = "List the receipts of earlier submissions, newest first",
     .options = HISTORY_OPTIONS,
     .positional = &HISTORY_PROJECT},
    {.name = "diff",
     .help = "Compare the files a submission recorded with the disk",
     .options = DIFF_OPTIONS,
     .positional = &RECORD_FILE},
}};

}  // namespace

// Only the four value-taking kinds return true; Help, Version, Flag and Switch reach the default
// and take no value. A kind added to OptionKind also falls to the default, so one that needs a
// value must be listed here.
bool takes_value(const OptionDef& option) {
  switch (option.kind) {
    case OptionKind::Text:
    case OptionKind::Path:
    case OptionKind::Integer:
    case OptionKind::Number:
      return true;
    default:
      return false;
  }
}

// A view of the static array: nothing is copied, and it stays valid for the program's life.
std::span<const OptionDef> tool_options() { return TOOL_OPTIONS; }

// Like tool_options(), a view of a static array in the help's order.
std::span<const CommandDef> commands() { return COMMANDS; }

// Exact, case-sensitive comparison in a linear scan: "sub", "Submit" and an empty name all give
// null. A found pointer points into COMMANDS and stays valid.
const CommandDef* find_command(std::string_view name) {
  auto found = std::find_if(COMMANDS.begin(), COMMANDS.end(),
                            [name](const CommandDef& command) { return command.name == name; });
  return found == COMMANDS.end() ? nullptr : &*found;
}

// Joins with a bare comma inside braces, unlike the man page's ", " list: {"bash","zsh"} gives
// "{bash,zsh}", and an empty span gives "{}".
std::string choice_braces(std::span<const std::string_view> choices) {
  std::string out = "{";
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) out += ',';
    out += choices[i];
  }
  return out + "}";
}

}  // namespace quillbarrow::cli
