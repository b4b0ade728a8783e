#include "quillbarrow/cli/cli.hpp"

#include <filesystem>
#include <iostream>

#include "quillbarrow/cli/command/completion.hpp"
#include "quillbarrow/cli/constants.hpp"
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
// it is a terminal.
int submit_on_console(const SubmitArgs& args, const std::vector<std::string>& unknown_args,
                      const Json& settings) {
  const bool machine_readable = prints_machine_readable(args);
  auto prompter =
      make_prompter(std::cin, machine_readable ? std::cerr : std::cout, machine_readable);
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

// `replay`, wired to the console as `submit` is, with the receipts folder.
int replay_on_console(const ReplayArgs& args) {
  std::ostream& lines = args.json || args.dry_run ? std::cerr : std::cout;
  Json settings;
  try {
    settings = load_settings(settings_files());
  } catch (const SettingsError& error) {
    lines << messages::error(error.what()) << std::endl;
    return 1;
  }
  ReplayEnvironment environment{std::cout,
                                std::cerr,
                                stderr_is_terminal() ? &std::cerr : nullptr,
                                settings,
                                agent_url_from_environment(),
                                known_receipts_folder()};
  return run_replay(args, environment);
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
  // The version, the completion scripts, `status`, `history` and `diff` are
  // read by programs: no banner.
  if (std::holds_alternative<VersionRequest>(result)) {
    std::cout << messages::version_line(APP_NAME, VERSION) << std::endl;
    return 0;
  }
  auto* parsed = std::get_if<ParsedCommandLine>(&result);
  if (parsed && parsed->completion) {
    print_warnings(*parsed);
    std::cout << (parsed->completion->shell == "zsh" ? zsh_completion_script()
                                                     : bash_completion_script())
              << std::flush;
    return 0;
  }
  if (parsed && (parsed->history || parsed->diff)) {
    print_warnings(*parsed);
    return run_record_command(*parsed);
  }
  if (parsed && parsed->status) {
    print_warnings(*parsed);
    StatusEnvironment environment{std::cout, std::cerr, agent_url_from_environment()};
    return run_status(*parsed->status, environment);
  }

  // With a result for programs on standard output, the banner is a human line.
  bool banner_on_stderr =
      parsed && ((parsed->submit && prints_machine_readable(*parsed->submit)) ||
                 (parsed->replay && (parsed->replay->json || parsed->replay->dry_run)));
  (banner_on_stderr ? std::cerr : std::cout) << app_banner() << std::endl;
  if (auto* help = std::get_if<HelpRequest>(&result)) {
    std::cout << help->text << std::flush;
    return 0;
  }
  if (auto* error = std::get_if<UsageError>(&result)) {
    std::cerr << error->usage << error->message << std::flush;
    return 2;
  }
  print_warnings(*parsed);
  if (parsed->replay) return replay_on_console(*parsed->replay);
  if (!parsed->submit) {
    std::cerr << top_level_help(program_name) << std::flush;
    return 1;
  }
  return submit_entry_point(*parsed->submit, parsed->unknown_args);
}

}  // namespace quillbarrow::cli
