#include "quillbarrow/cli/cli.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

#include "quillbarrow/cli/command/completion.hpp"
#include "quillbarrow/cli/config_command.hpp"
#include "quillbarrow/cli/constants.hpp"
#include "quillbarrow/cli/job_folder_claim.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/receipts/receipt.hpp"
#include "quillbarrow/cli/receipts/record_commands.hpp"
#include "quillbarrow/cli/receipts/replay_command.hpp"
#include "quillbarrow/cli/settings.hpp"
#include "quillbarrow/cli/status_command.hpp"
#include "quillbarrow/cli/submit/submit_flow.hpp"
#include "quillbarrow/cli/terminal/terminal.hpp"
#include "quillbarrow/agent/tavrin_client.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/version.hpp"

namespace quillbarrow::cli {

namespace {

// Ends the submit command before its flow with `message` on standard error;
// with --json its one JSON object follows on standard output.
int stop_on_stderr(const SubmitArgs& args, std::string_view message, int exit_status) {
  if (args.json)
    return stop_before_submit(args, std::string(message), std::cout, std::cerr, exit_status);
  std::cerr << message << std::endl;
  return exit_status;
}

// The receipts folder, or an empty path when no home folder is known (the
// receipt's warning then says so).
std::filesystem::path known_receipts_folder() {
  try {
    return receipts_folder();
  } catch (const FileError&) {
    return {};
  }
}

// The submit flow wired to the console: standard output, the prompt front
// end that suits standard input, and a progress bar on standard error when
// it is a terminal. A run that writes in its job folder holds the folder
// until it ends.

int submit_on_console(const SubmitArgs& args, const std::vector<std::string>& unknown_args,
                      const Json& settings) {
  std::optional<FolderLock> job_folder_lock;
  try {
    job_folder_lock = claim_job_folder(args, std::cerr);
  } catch (const FolderBusyError& error) {
    return stop_on_stderr(args, error.what(), 1);
  }
  const bool machine_readable = prints_machine_readable(args);
  auto prompter =
      make_prompter(machine_readable ? std::cerr : std::cout, machine_readable);
  SubmitEnvironment environment{std::cout,
                                std::cerr,
                                *prompter,
                                stderr_is_terminal() ? &std::cerr : nullptr,
                                settings,
                                agent_url_from_environment(),
                                known_receipts_folder()};
  return run_submit(args, unknown_args, environment);
}

int submit_entry_point(const SubmitArgs& args, const std::vector<std::string>& unknown_args) {
  return run_setup(args, unknown_args, submit_on_console);
}

void print_warnings(const ParsedCommandLine& parsed) {
  for (const auto& warning : parsed.warnings) std::cerr << warning << '\n';
  std::cerr << std::flush;
}

// What a command that ends with a result object (`submit`, `replay`) asked
// its standard output to carry.
SubmitArgs asked_output(bool json, bool dry_run) {
  SubmitArgs asked;
  asked.json = json;
  asked.dry_run = dry_run;
  return asked;
}

// `replay`, wired to the console as `submit` is, with the receipts folder.
int replay_on_console(const ReplayArgs& args) {
  Json settings;
  try {
    settings = load_settings(settings_files());
  } catch (const SettingsError& error) {
    return stop_before_submit(asked_output(args.json, args.dry_run), messages::error(error.what()),
                              std::cout, std::cerr);
  }
  ReplayEnvironment environment{std::cout,
                                std::cerr,
                                stderr_is_terminal() ? &std::cerr : nullptr,
                                settings,
                                agent_url_from_environment(),
                                known_receipts_folder()};
  return run_replay(args, environment);
}

// `history` or `diff`, which print without the banner.
int run_record_command(const ParsedCommandLine& parsed) {
  std::filesystem::path folder;
  if (parsed.history) {
    try {
      folder = receipts_folder();
    } catch (const FileError& error) {
      std::cerr << messages::error(error.what()) << std::endl;
      return 1;
    }
  }
  RecordsEnvironment environment{std::cout, std::cerr, folder};
  return parsed.history ? run_history(*parsed.history, environment)
                        : run_diff(*parsed.diff, environment);
}

// A malformed command line: the usage and the error line on standard error,
// exit status 2. Its banner goes where the command would have printed it
// (none for the commands that print for programs), and a `submit --json` or
// `replay --json` still ends with its one JSON object. The other commands
// with --json print data (the agent's reply, the settings, the receipts),
// which no failure object can stand for: their standard output stays empty.
int report_usage_error(const UsageError& error) {
  const bool has_result = error.command == "submit" || error.command == "replay";
  const SubmitArgs asked =
      has_result ? asked_output(error.json, error.dry_run) : SubmitArgs{};
  if (error.command.empty() || has_result)
    (prints_machine_readable(asked) ? std::cerr : std::cout) << app_banner() << std::endl;
  std::cerr << error.usage << std::flush;
  std::string_view message = error.message;
  if (message.ends_with('\n')) message.remove_suffix(1);
  return stop_on_stderr(asked, message, 2);
}

// Runs the command that `result` holds; returns its exit status.
int run_command(const CommandLineResult& result, const std::string& program_name) {
  if (const auto* error = std::get_if<UsageError>(&result)) return report_usage_error(*error);
  // The version, the completion scripts, `status`, `config`, `history` and
  // `diff` are read by programs: no banner.
  if (std::holds_alternative<VersionRequest>(result)) {
    std::cout << messages::version_line(APP_NAME, VERSION) << std::endl;
    return 0;
  }
  const auto* parsed = std::get_if<ParsedCommandLine>(&result);
  if (parsed && parsed->completion) {
    print_warnings(*parsed);
    std::cout << (parsed->completion->shell == "zsh" ? zsh_completion_script()
                                                     : bash_completion_script())
              << std::flush;
    return 0;
  }
  if (parsed && parsed->config) {
    print_warnings(*parsed);
    ConfigEnvironment environment{std::cout, std::cerr, settings_files()};
    return run_config_show(*parsed->config, environment);
  }
  if (parsed && (parsed->history || parsed->diff)) {
    print_warnings(*parsed);
    return run_record_command(*parsed);
  }
  if (parsed && parsed->status) {
    print_warnings(*parsed);
    StatusEnvironment environment{std::cout, std::cerr, agent_url_from_environment(),
                                  stderr_is_terminal() ? &std::cerr : nullptr};
    return run_status(*parsed->status, environment);
  }

  // With a result for programs on standard output, the banner is a human line.
  bool banner_on_stderr =
      parsed && ((parsed->submit && prints_machine_readable(*parsed->submit)) ||
                 (parsed->replay && (parsed->replay->json || parsed->replay->dry_run)));
  (banner_on_stderr ? std::cerr : std::cout) << app_banner() << std::endl;
  if (const auto* help = std::get_if<HelpRequest>(&result)) {
    std::cout << help->text << std::flush;
    return 0;
  }
  print_warnings(*parsed);
  if (parsed->replay) return replay_on_console(*parsed->replay);
  if (!parsed->submit) {
    std::cerr << top_level_help(program_name) << std::flush;
    return 1;
  }
  return submit_entry_point(*parsed->submit, parsed->unknown_args);
}

// Flushes standard output and, when anything written to it was lost, says
// so on standard error: an error, and exit status 1 in place of a success,
// or after a submission the agent accepted (which stands) a warning.
int with_standard_output_checked(int exit_status, bool submission_sent) {
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::cout.good() && std::ferror(stdout) == 0) return exit_status;
  if (submission_sent) {
    std::cerr << messages::OUTPUT_LOST_AFTER_ACCEPTANCE << std::endl;
    return exit_status;
  }
  std::cerr << messages::OUTPUT_LOST << std::endl;
  return exit_status == 0 ? 1 : exit_status;
}

}  // namespace

std::string app_banner() {
  const std::string stars(15, '*');
  const std::string gap(15, ' ');
  return "\n" + stars + " QUILLBARROW CLI " + stars + "\n*" + gap + std::string(WEB_DOMAIN) +
         gap + "*\n*" + gap + "Version: " + VERSION + gap + "*\n" + std::string(47, '*') + "\n";
}

int run_setup(const SubmitArgs& args, const std::vector<std::string>& unknown_args,
              const SubmitCallback& callback) {
  Json settings;
  try {
    settings = load_settings(settings_files());
  } catch (const SettingsError& error) {
    return stop_before_submit(args, messages::error(error.what()), std::cout, std::cerr);
  }
  return callback(args, unknown_args, settings);
}

int main(int argc, char** argv) {
  std::string program_name =
      argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string(APP_NAME);
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);

  CommandLineResult result = parse_command_line(words, program_name);
  // An empty name names no project: refused as a missing one is.
  if (const auto* parsed = std::get_if<ParsedCommandLine>(&result);
      parsed && parsed->status && parsed->status->project_name.empty())
    result = parse_command_line({"status"}, program_name);
  const int exit_status = run_command(result, program_name);
  const auto* parsed = std::get_if<ParsedCommandLine>(&result);
  const bool submission_sent =
      exit_status == 0 && parsed &&
      ((parsed->submit && !parsed->submit->dry_run) || (parsed->replay && !parsed->replay->dry_run));
  return with_standard_output_checked(exit_status, submission_sent);
}

}  // namespace quillbarrow::cli
