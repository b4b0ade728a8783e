#include "quillbarrow/cli/command/option_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quillbarrow/cli/command/command_line.hpp"
#include "quillbarrow/cli/command/completion.hpp"
#include "quillbarrow/cli/command/man_page.hpp"
#include "quillbarrow/cli/job_folder_claim.hpp"
#include "quillbarrow/cli/messages.hpp"

namespace quillbarrow::cli {
namespace {


bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An option's `_arguments` entry: "--flag[", "--option=[" or "{-h,--help}".
bool zsh_has_option(const std::string& zsh, std::string_view name) {
  const std::string option(name);
  return contains(zsh, "'" + option + "[") || contains(zsh, "'" + option + "=[") ||
         contains(zsh, "," + option + "}");
}

// Whatever the table holds reaches the help, both completion scripts and
// the man page, so an option added to the table needs nothing else.
TEST(OptionTable, EveryEntryReachesTheHelpTheCompletionScriptsAndTheManPage) {
  const std::string bash = bash_completion_script();
  const std::string zsh = zsh_completion_script();
  const std::string man = man_page();
  const std::string tool_help = top_level_help("quillbarrow-cli");
  for (const auto& option : tool_options()) {
    EXPECT_TRUE(contains(tool_help, std::string(option.name))) << option.name;
    EXPECT_TRUE(contains(bash, " " + std::string(option.name))) << option.name;
    EXPECT_TRUE(zsh_has_option(zsh, option.name)) << option.name;
    EXPECT_TRUE(contains(man, "\\fB" + roff_name(option.name) + "\\fR")) << option.name;
  }
  for (const auto& command : commands()) {
    const std::string name(command.name);
    EXPECT_TRUE(contains(tool_help, "\n    " + name + " ")) << name;
    EXPECT_TRUE(contains(bash, "\n    " + name + ")\n")) << name;
    EXPECT_TRUE(contains(zsh, "\n        " + name + ")\n")) << name;
    EXPECT_TRUE(contains(man, "\\fB" + name + "\\fR")) << name;
    auto help = parse_command_line({name, "--help"}, "quillbarrow-cli");
    ASSERT_TRUE(std::holds_alternative<HelpRequest>(help)) << name;
    for (const auto& option : command.options) {
      const std::string option_name(option.name);
      EXPECT_TRUE(contains(std::get<HelpRequest>(help).text, " " + option_name)) << option_name;
      EXPECT_TRUE(contains(bash, " " + option_name)) << option_name;
      EXPECT_TRUE(zsh_has_option(zsh, option.name)) << option_name;
      EXPECT_TRUE(contains(man, "\\fB" + roff_name(option.name) + "\\fR")) << option_name;
      for (const auto& choice : option.choices) {
        EXPECT_TRUE(contains(bash, std::string(choice))) << option_name << " " << choice;
        EXPECT_TRUE(contains(zsh, std::string(choice))) << option_name << " " << choice;
      }
    }
  }
}

// The man page's text lines never begin with a control character, and it
// has the sections a reader looks for.
TEST(OptionTable, TheManPageIsWellFormed) {
  const std::string man = man_page();
  EXPECT_TRUE(man.starts_with(".TH QUILLBARROW\\-CLI 1 "));
  for (const char* section : {"\n.SH NAME\nquillbarrow\\-cli \\- ", "\n.SH SYNOPSIS\n",
                              "\n.SH OPTIONS\n", "\n.SH SETTINGS\n", "\n.SH ENVIRONMENT\n",
                              "\n.SH EXIT STATUS\n", "\n.SH FILES\n",
                              "\n.SS \"Output for programs\"\n",
                              "\n.SS \"Receipts, history, diff and replay\"\n",
                              "\n.SS \"The job folder's lock\"\n"})
    EXPECT_TRUE(contains(man, section)) << section;
  for (const char* variable : {"QUILLBARROW_AGENT_URL", "XDG_DATA_HOME", "XDG_CONFIG_DIRS",
                               "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "NO_COLOR"})
    EXPECT_TRUE(contains(man, std::string("\n.B ") + variable + "\n")) << variable;
  // The lock's wait and its stop as the code has them.
  EXPECT_TRUE(contains(man, "up to " + std::to_string(JOB_FOLDER_LOCK_WAIT.count()) + " seconds"));
  EXPECT_TRUE(contains(man, "\\(dq" + messages::job_folder_busy("FOLDER") + "\\(dq\n"));
  // The help texts' quoted words ('alert') must not start a line, where
  // roff would read them as a request.
  EXPECT_FALSE(contains(man, "\n'"));
}

}  // namespace
}  // namespace quillbarrow::cli
