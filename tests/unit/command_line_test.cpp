/*
 * Tests parse_command_line, which turns the words after the program name into a ParsedCommandLine,
 * UsageError, HelpRequest or VersionRequest, and tests top_level_help. A parsed line has an
 * optional member per subcommand (submit, status, completion, config, replay, history, diff)
 * holding its options, plus unknown_args and warnings for the words it skipped. The cases cover
 * prefixes and "=" forms, ambiguity, values that look like options, mistyped options, and the
 * exact text of errors and help.
 */
#include "quillbarrow/cli/command/command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quillbarrow::cli {
namespace {

const std::string PROGRAM = "quillbarrow-cli";

// Checks that the result is a parse. When it is not, std::get throws std::bad_variant_access,
// which gtest reports as an error of that test.
ParsedCommandLine parsed(const std::vector<std::string>& words) {
  auto result = parse_command_line(words, PROGRAM);
  EXPECT_TRUE(std::holds_alternative<ParsedCommandLine>(result));
  return std::get<ParsedCommandLine>(result);
}

// Returns "" for any other result, so the caller's comparison fails rather than throwing.
std::string usage_error(const std::vector<std::string>& words) {
  auto result = parse_command_line(words, PROGRAM);
  EXPECT_TRUE(std::holds_alternative<UsageError>(result));
  if (!std::holds_alternative<UsageError>(result)) return "";
  return std::get<UsageError>(result).message;
}

TEST(CommandLine, NoWordsGivesNoSubcommand) {
  // No subcommand at all is a parse, not an error: submit stays empty and no word is unknown.
  auto line = parsed({});
  EXPECT_FALSE(line.submit);
  EXPECT_TRUE(line.unknown_args.empty());
}

TEST(CommandLine, ReadsEveryOptionKind) {
  // Covers the long names, one "=" form and the switches. "-3" after --machines is taken as its
  // value because it reads as a negative number. " 1_000.5 " reads as 1000.5, with the spaces
  // trimmed and an underscore between digits allowed.
  auto line = parsed({"submit", "--project-name", "P", "--job-file=/a/b.vrscene",
                      "--skip-auto-download", "--disable-project-upload", "--product", "vray",
                      "--product-version", "6.0", "--machine-type", "cpu-16", "--submission-name",
                      "S", "--machines", "-3", "--confirm", "--skip-credits-budget",
                      "--credits-budget", " 1_000.5 ", "--credits-budget-action", "alert",
                      "--upload-all-files"});
  ASSERT_TRUE(line.submit);
  const SubmitArgs& args = *line.submit;
  EXPECT_EQ(args.project_name, "P");
  EXPECT_EQ(args.job_file, "/a/b.vrscene");
  EXPECT_TRUE(args.skip_auto_download);
  EXPECT_TRUE(args.disable_project_upload);
  EXPECT_EQ(args.product, "vray");
  EXPECT_EQ(args.product_version, "6.0");
  EXPECT_EQ(args.machine_type, "cpu-16");
  EXPECT_EQ(args.submission_name, "S");
  EXPECT_EQ(args.machines, -3);
  EXPECT_TRUE(args.confirm);
  EXPECT_TRUE(args.skip_credits_budget);
  EXPECT_EQ(args.credits_budget, 1000.5);
  EXPECT_EQ(args.credits_budget_action, "alert");
  EXPECT_TRUE(args.upload_all_files);
  EXPECT_TRUE(line.unknown_args.empty());
}

TEST(CommandLine, AbsentOptionsStayAbsent) {
  // Options not given stay unset, so later code can tell absent from zero or empty, and switches
  // stay false.
  auto line = parsed({"submit"});
  ASSERT_TRUE(line.submit);
  EXPECT_FALSE(line.submit->project_name);
  EXPECT_FALSE(line.submit->machines);
  EXPECT_FALSE(line.submit->credits_budget);
  EXPECT_FALSE(line.submit->confirm);
}

TEST(CommandLine, PrefixesAndEqualsForms) {
  // --proj, --job and --conf each start only one option. --upload starts two, yet maps to
  // --upload-all-files, as the abbreviation test below shows. "--submission-name=" sets an empty
  // name, which is distinct from absent.
  auto line = parsed({"submit", "--proj", "P", "--job=/x", "--machines=0", "--credits-budget", "0",
                      "--credits-budget-a=terminate", "--conf", "--upload", "--product", "amber",
                      "--submission-name="});
  ASSERT_TRUE(line.submit);
  EXPECT_EQ(line.submit->project_name, "P");
  EXPECT_EQ(line.submit->job_file, "/x");
  EXPECT_EQ(line.submit->machines, 0);
  EXPECT_EQ(line.submit->credits_budget, 0.0);
  EXPECT_EQ(line.submit->credits_budget_action, "terminate");
  EXPECT_TRUE(line.submit->confirm);
  EXPECT_TRUE(line.submit->upload_all_files);
  EXPECT_EQ(line.submit->product, "amber");  // exact name beats the longer option
  EXPECT_EQ(line.submit->submission_name, "");
}

TEST(CommandLine, UnknownWordsAreCollectedInOrder) {
  // These words are all unknown: words before the subcommand, an option submit does not know, the
  // word after it, a single-dash word and "-7", which follows no option that takes a value. After
  // "--" every word is unknown, so --confirm there sets nothing.
  auto line = parsed({"--verbose", "submit", "--foo", "bar", "-x", "--project-name", "P", "-7",
                      "--", "--confirm"});
  ASSERT_TRUE(line.submit);
  EXPECT_EQ(line.submit->project_name, "P");
  EXPECT_FALSE(line.submit->confirm);
  EXPECT_EQ(line.unknown_args,
            (std::vector<std::string>{"--verbose", "--foo", "bar", "-x", "-7", "--confirm"}));
}

TEST(CommandLine, MalformedLinesAreUsageErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // Int values reject a decimal point and a hex prefix, and float values reject hex too. A word
  // starting with "--" is never taken as a value. A prefix shared by several options is ambiguous
  // and lists every match in option order, a switch given "=value" is an error, and the subcommand
  // choice lists all seven.
  const Case cases[] = {
      {{"submit", "--machines", "two"},
       "quillbarrow-cli submit: error: argument --machines: invalid int value: 'two'\n"},
      {{"submit", "--machines", "2.0"},
       "quillbarrow-cli submit: error: argument --machines: invalid int value: '2.0'\n"},
      {{"submit", "--machines", "0x10"},
       "quillbarrow-cli submit: error: argument --machines: invalid int value: '0x10'\n"},
      {{"submit", "--credits-budget", "0x10"},
       "quillbarrow-cli submit: error: argument --credits-budget: invalid float value: '0x10'\n"},
      {{"submit", "--project-name"},
       "quillbarrow-cli submit: error: argument --project-name: expected one argument\n"},
      {{"submit", "--project-name", "--confirm"},
       "quillbarrow-cli submit: error: argument --project-name: expected one argument\n"},
      {{"submit", "--prod", "vray"},
       "quillbarrow-cli submit: error: ambiguous option: --prod could match --product, "
       "--product-version\n"},
      {{"submit", "--machine", "2"},
       "quillbarrow-cli submit: error: ambiguous option: --machine could match --machine-type, "
       "--machines\n"},
      {{"submit", "--confirm=yes"},
       "quillbarrow-cli submit: error: argument --confirm: ignored explicit argument 'yes'\n"},
      {{"launch"},
       "quillbarrow-cli: error: argument {submit,completion,status,config,replay,history,diff}: "
       "invalid choice: 'launch' (choose from 'submit', 'completion', 'status', 'config', "
       "'replay', 'history', 'diff')\n"},
      {{"--version=1"}, "quillbarrow-cli: error: argument --version: ignored explicit argument "
                        "'1'\n"},
      {{"submit", "--s"},
       "quillbarrow-cli submit: error: ambiguous option: --s could match --skip-auto-download, "
       "--submission-name, --skip-credits-budget, --strict-assets\n"},
      {{"submit", "--do", "/r"},
       "quillbarrow-cli submit: error: ambiguous option: --do could match --download-results, "
       "--download-path\n"},
      {{"submit", "--unreal-args", "-game"},
       "quillbarrow-cli submit: error: argument --unreal-args: expected one argument\n"},
      {{"completion"},
       "quillbarrow-cli completion: error: the following arguments are required: shell\n"},
      {{"completion", "fish"},
       "quillbarrow-cli completion: error: argument shell: invalid choice: 'fish' (choose from "
       "'bash', 'zsh')\n"},
      {{"status"},
       "quillbarrow-cli status: error: the following arguments are required: PROJECT_NAME\n"},
      {{"status", "--js=1", "P"},
       "quillbarrow-cli status: error: argument --json: ignored explicit argument '1'\n"},
  };
  // --unreal-args refuses "-game" because it starts with a dash and is no number, unlike "-3" for
  // --machines; the "=" form passes such a value. In "--js=1" the prefix is resolved before the
  // error, so the message names --json.
  for (const auto& c : cases) EXPECT_EQ(usage_error(c.words), c.message);
}

TEST(CommandLine, StatusTakesTheFirstPositionalWordAsTheName) {
  struct Case {
    std::vector<std::string> words;
    std::string name;
    bool json;
    std::vector<std::string> unknown;
  };
  // The first positional word is the name, even "-3" or an empty string. Later positionals and
  // unknown options go to unknown_args. After "--" the next word is the name though it spells an
  // option, and "--j" after the name still sets json.
  const Case cases[] = {
      {{"status", "ep1"}, "ep1", false, {}},
      {{"status", "--json", "ep 1"}, "ep 1", true, {}},
      {{"status", "ep1", "--j"}, "ep1", true, {}},
      {{"--verbose", "status", "-x", "--foo", "ep1", "extra"}, "ep1", false,
       {"--verbose", "-x", "--foo", "extra"}},
      {{"status", "-3"}, "-3", false, {}},
      {{"status", "--", "--json", "more"}, "--json", false, {"more"}},
      {{"status", ""}, "", false, {}},
  };
  for (const auto& c : cases) {
    auto line = parsed(c.words);
    EXPECT_FALSE(line.submit);
    ASSERT_TRUE(line.status) << c.words.back();
    EXPECT_EQ(line.status->project_name, c.name);
    EXPECT_EQ(line.status->json, c.json) << c.name;
    EXPECT_EQ(line.unknown_args, c.unknown) << c.name;
  }
}

TEST(CommandLine, HelpOnStatusAndTheToolNamesIt) {
  // Help is asked for with -h or a prefix of --help, before or after the name, and it wins whether
  // the positional is given or missing.
  for (const auto& words : {std::vector<std::string>{"status", "-h"},
                            std::vector<std::string>{"status", "P", "--he"}}) {
    auto result = parse_command_line(words, PROGRAM);
    ASSERT_TRUE(std::holds_alternative<HelpRequest>(result));
    const std::string& help = std::get<HelpRequest>(result).text;
    EXPECT_TRUE(help.starts_with("usage: quillbarrow-cli status [-h] [--json] PROJECT_NAME\n"))
        << help;
    EXPECT_NE(help.find("\n  --json  "), std::string::npos) << help;
  }
  // The top-level help lists each subcommand with its description, padded to a fixed column.
  EXPECT_NE(top_level_help(PROGRAM).find(
                "\n    status              Show the status of a submitted project\n"),
            std::string::npos);
}

TEST(CommandLine, NumbersReadAsTheUserWrites) {
  // The same reading as above applies to int and float: " 1_0 " is 10, and "-Infinity" is accepted
  // as a float.
  auto line = parsed({"submit", "--machines", " 1_0 ", "--credits-budget=-Infinity"});
  ASSERT_TRUE(line.submit);
  EXPECT_EQ(line.submit->machines, 10);
  EXPECT_EQ(line.submit->credits_budget, -std::numeric_limits<double>::infinity());
}

TEST(CommandLine, HelpOnSubmitListsTheFourteenOptionsInOrder) {
  auto result = parse_command_line({"submit", "--project-name", "P", "--help"}, PROGRAM);
  ASSERT_TRUE(std::holds_alternative<HelpRequest>(result));
  const std::string& help = std::get<HelpRequest>(result).text;
  // The trailing space in "--product " and "--credits-budget " keeps them from matching
  // --product-version and --credits-budget-action. Each search starts after the last hit, so the
  // order is checked too.
  const char* options[] = {"--project-name", "--job-file", "--skip-auto-download",
                           "--disable-project-upload", "--product ", "--product-version",
                           "--machine-type", "--submission-name", "--machines", "--confirm",
                           "--skip-credits-budget", "--credits-budget ", "--credits-budget-action",
                           "--upload-all-files"};
  std::size_t options_start = help.find("options:");
  ASSERT_NE(options_start, std::string::npos);
  std::size_t position = options_start;
  for (const char* option : options) {
    std::size_t found = help.find(std::string("\n  ") + option, position);
    ASSERT_NE(found, std::string::npos) << option;
    position = found + 1;
  }
  // A help description too long for the line continues on the next one, indented 24 spaces to the
  // description column.
  EXPECT_NE(help.find("pass this argument to specify the number of machines from the command "
                      "line.\n                        Pass 0 to use your default number of "
                      "machine instances as set in the portal.\n"),
            std::string::npos);
  // rfind from position 0 returns 0 only when the help starts with this usage line.
  EXPECT_EQ(help.rfind("usage: quillbarrow-cli submit [-h] [--project-name PROJECT_NAME]", 0), 0u);
}

TEST(CommandLine, HelpOnTheToolNamesTheSubcommand) {
  // -h, --help and its prefix --he all give exactly top_level_help.
  for (const auto& word : {"-h", "--help", "--he"}) {
    auto result = parse_command_line({word}, PROGRAM);
    ASSERT_TRUE(std::holds_alternative<HelpRequest>(result)) << word;
    EXPECT_EQ(std::get<HelpRequest>(result).text, top_level_help(PROGRAM));
  }
  std::string help = top_level_help(PROGRAM);
  EXPECT_NE(help.find("example usage: quillbarrow-cli submit <project name> <path to sh script>"),
            std::string::npos);
  EXPECT_NE(help.find("\n               quillbarrow-cli submit --project-name NAME --job-file "
                      "/path/to/scene.vrscene\n"),
            std::string::npos);
  EXPECT_NE(help.find("\n    submit              Submit a project\n"), std::string::npos);
  EXPECT_NE(help.find("\n  --version             show the version and exit\n"), std::string::npos);
}

// A prefix that meant one of the first fourteen options of `submit` keeps
// meaning it beside the options added later; other prefixes must name one
// option of all.
TEST(CommandLine, AbbreviationsOfTheFirstOptionsKeepTheirMeaning) {
  struct Case {
    std::vector<std::string> abbreviated;
    std::vector<std::string> full;
  };
  // --u, --upload, --d and --j would be ambiguous among all options, yet each resolves to one of
  // the first fourteen. The other entries are prefixes unique among all options.
  const Case cases[] = {
      {{"--u"}, {"--upload-all-files"}},
      {{"--upload"}, {"--upload-all-files"}},
      {{"--d"}, {"--disable-project-upload"}},
      {{"--j", "/a"}, {"--job-file", "/a"}},
      {{"--upload-s"}, {"--upload-scene-assets"}},
      {{"--dr"}, {"--dry-run"}},
      {{"--js"}, {"--json"}},
      {{"--st"}, {"--strict-assets"}},
      {{"--un=-game -windowed"}, {"--unreal-args=-game -windowed"}},
      {{"--no-r"}, {"--no-require-windows"}},
      {{"--download-r"}, {"--download-results"}},
      {{"--o", "/out"}, {"--output-path", "/out"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> abbreviated = {"submit"};
    abbreviated.insert(abbreviated.end(), c.abbreviated.begin(), c.abbreviated.end());
    std::vector<std::string> full = {"submit"};
    full.insert(full.end(), c.full.begin(), c.full.end());
    auto line = parsed(abbreviated);
    ASSERT_TRUE(line.submit) << c.abbreviated.front();
    // The result must differ from a default SubmitArgs, so the short word did set something, and
    // it must equal what the full spelling sets.
    EXPECT_NE(*line.submit, SubmitArgs{}) << c.abbreviated.front();
    EXPECT_EQ(line.submit, parsed(full).submit) << c.abbreviated.front();
    EXPECT_TRUE(line.unknown_args.empty()) << c.abbreviated.front();
  }
}

TEST(CommandLine, PairedSwitchesTakeTheLastWord) {
  // Of a --x and --no-x pair, the later word decides. require_windows is false when neither is
  // given.
  auto line = parsed({"submit", "--require-windows", "--no-require-windows",
                      "--no-download-results", "--download-results"});
  ASSERT_TRUE(line.submit);
  EXPECT_EQ(line.submit->require_windows, false);
  EXPECT_EQ(line.submit->download_results, true);
  EXPECT_FALSE(parsed({"submit"}).submit->require_windows);
}

TEST(CommandLine, EachUnknownWordFarFromEveryOptionGetsAWarning) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> warnings;
  };
  const std::string IGNORING = "warning: ignoring unknown argument ";
  // Only words far from every option get a warning. "--strict-asets" after "--" is a plain unknown
  // word, not a mistake, and --confirm is unknown to config. There is one warning per unknown
  // word, so the two counts match.
  const Case cases[] = {
      {{"submit", "--foo", "bar"}, {IGNORING + "'--foo'", IGNORING + "'bar'"}},
      {{"submit", "--version"}, {IGNORING + "'--version'"}},
      {{"submit", "--xyz"}, {IGNORING + "'--xyz'"}},
      {{"--verbose", "submit"}, {IGNORING + "'--verbose'"}},
      {{"submit", "-p", "--", "--confirm", "--strict-asets"},
       {IGNORING + "'-p'", IGNORING + "'--confirm'", IGNORING + "'--strict-asets'"}},
      {{"completion", "bash", "extra"}, {IGNORING + "'extra'"}},
      {{"status", "ep1", "extra", "--project-name"},
       {IGNORING + "'extra'", IGNORING + "'--project-name'"}},
      {{"config", "show", "--confirm"}, {IGNORING + "'--confirm'"}},
      {{"submit", "--" + std::string(100, 'x')}, {IGNORING + "'--" + std::string(100, 'x') + "'"}},
  };
  for (const auto& c : cases) {
    auto line = parsed(c.words);
    EXPECT_EQ(line.warnings, c.warnings) << c.words[1];
    EXPECT_EQ(line.warnings.size(), line.unknown_args.size()) << c.words[1];
  }
}

// A word one or two edits from an option's name is that option mistyped:
// the command line is malformed, and the error names every such word with
// the option it was probably meant to be.
TEST(CommandLine, AWordCloseToAnOptionIsAMistake) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::string SUBMIT = "quillbarrow-cli submit: error: ";
  // Words within two edits of an option are errors, including a hyphen dropped or added; a value
  // after "=" stays in the quoted word; and far words such as --foo beside a mistake are left out
  // of the message. A mistake before the subcommand is told by the subcommand's parser, and with
  // no subcommand by the tool's own.
  const Case cases[] = {
      {{"submit", "--strict-asets", "--skip-auto-downlaod", "--confirm"},
       SUBMIT + "unknown option '--strict-asets' (did you mean '--strict-assets'?); "
                "unknown option '--skip-auto-downlaod' (did you mean '--skip-auto-download'?)\n"},
      {{"submit", "--prodcut", "vray"},
       SUBMIT + "unknown option '--prodcut' (did you mean '--product'?)\n"},
      {{"submit", "--confrim=yes"},
       SUBMIT + "unknown option '--confrim=yes' (did you mean '--confirm'?)\n"},
      {{"submit", "--dryrun", "--foo"},
       SUBMIT + "unknown option '--dryrun' (did you mean '--dry-run'?)\n"},
      {{"submit", "--machines-type", "x"},
       SUBMIT + "unknown option '--machines-type' (did you mean '--machine-type'?)\n"},
      {{"submit", "--projectname", "P"},
       SUBMIT + "unknown option '--projectname' (did you mean '--project-name'?)\n"},
      {{"submit", "--jsn"}, SUBMIT + "unknown option '--jsn' (did you mean '--json'?)\n"},
      {{"--verison", "submit"},
       SUBMIT + "unknown option '--verison' (did you mean '--version'?)\n"},
      {{"--verison"},
       "quillbarrow-cli: error: unknown option '--verison' (did you mean '--version'?)\n"},
      {{"status", "ep1", "--jsn"},
       "quillbarrow-cli status: error: unknown option '--jsn' (did you mean '--json'?)\n"},
      {{"config", "show", "--josn"},
       "quillbarrow-cli config: error: unknown option '--josn' (did you mean '--json'?)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_error(c.words), c.message) << c.words[1];
  // Help still wins, as it does over every other word.
  EXPECT_TRUE(std::holds_alternative<HelpRequest>(
      parse_command_line({"submit", "--strict-asets", "--help"}, PROGRAM)));
}

TEST(CommandLine, ConfigShowTakesItsJsonOption) {
  // show is the one accepted action of config, and --json after it sets json while no other
  // subcommand is filled.
  for (const bool json : {false, true}) {
    std::vector<std::string> words = {"config", "show"};
    if (json) words.push_back("--json");
    auto line = parsed(words);
    ASSERT_TRUE(line.config);
    EXPECT_EQ(line.config->json, json);
    EXPECT_FALSE(line.submit || line.status || line.completion);
  }
  EXPECT_EQ(usage_error({"config"}),
            "quillbarrow-cli config: error: the following arguments are required: action\n");
  EXPECT_EQ(usage_error({"config", "edit"}),
            "quillbarrow-cli config: error: argument action: invalid choice: 'edit' (choose from "
            "'show')\n");
}

TEST(CommandLine, VersionAndCompletionRequests) {
  // --vers, a prefix of --version, is enough for a version request.
  for (const auto& word : {"--version", "--vers"})
    EXPECT_TRUE(std::holds_alternative<VersionRequest>(parse_command_line({word}, PROGRAM)));
  for (const auto& shell : {"bash", "zsh"}) {
    auto line = parsed({"completion", shell});
    ASSERT_TRUE(line.completion);
    EXPECT_EQ(line.completion->shell, shell);
    EXPECT_FALSE(line.submit);
  }
  auto help = parse_command_line({"completion", "--help"}, PROGRAM);
  ASSERT_TRUE(std::holds_alternative<HelpRequest>(help));
  // The completion help is compared whole, so any change to its layout or wording must change this
  // text as well.
  EXPECT_EQ(std::get<HelpRequest>(help).text,
            "usage: quillbarrow-cli completion [-h] {bash,zsh}\n\npositional arguments:\n"
            "  {bash,zsh}  the shell the script is for\n\noptions:\n"
            "  -h, --help  show this help message and exit\n");
}

TEST(CommandLine, UsageLinesStayWithinSeventyEightColumns) {
  // UsageError carries the usage text apart from the message, and each of its lines is kept within
  // 78 columns.
  auto result = parse_command_line({"submit", "--machines", "x"}, PROGRAM);
  ASSERT_TRUE(std::holds_alternative<UsageError>(result));
  std::istringstream usage(std::get<UsageError>(result).usage);
  std::string line;
  while (std::getline(usage, line)) EXPECT_LE(line.size(), 78u) << line;
}

TEST(CommandLine, ReplayHistoryAndDiffTakeTheirFileOrProjectAndOptions) {
  // Unlike the file's parsed helper, this one returns an empty ParsedCommandLine on failure, so
  // the ASSERT_TRUE below fails instead of std::get throwing.
  auto parsed = [](const std::vector<std::string>& words) {
    CommandLineResult result = parse_command_line(words, "quillbarrow-cli");
    EXPECT_TRUE(std::holds_alternative<ParsedCommandLine>(result)) << words.front();
    return std::holds_alternative<ParsedCommandLine>(result) ? std::get<ParsedCommandLine>(result)
                                                             : ParsedCommandLine{};
  };
  // --allow and --ver are prefixes of replay's own options, which set allow_changed and verify
  // here.
  const auto replay = parsed({"replay", "r.json", "--project-name", "take2", "--allow", "--ver",
                              "--json", "--dry-run", "--hash-all"})
                          .replay;
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->file, "r.json");
  EXPECT_EQ(replay->project_name, "take2");
  EXPECT_TRUE(replay->allow_changed && replay->verify && replay->json && replay->dry_run &&
              replay->hash_all);
  // With only the file given, the project name is unset and every switch is false.
  const auto plain_replay = parsed({"replay", "r.json"}).replay;
  ASSERT_TRUE(plain_replay);
  EXPECT_FALSE(plain_replay->project_name || plain_replay->allow_changed || plain_replay->verify ||
               plain_replay->json || plain_replay->dry_run || plain_replay->hash_all);

  // history's project name is optional, and --json may come before it.
  const auto all = parsed({"history"}).history;
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->project_name || all->json);
  const auto one = parsed({"history", "--json", "ep1"}).history;
  ASSERT_TRUE(one);
  EXPECT_EQ(one->project_name, "ep1");
  EXPECT_TRUE(one->json);

  const auto diff = parsed({"diff", "--verify", "r.json"}).diff;
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->file, "r.json");
  EXPECT_TRUE(diff->verify);

  EXPECT_TRUE(parsed({"submit", "--hash-all"}).submit->hash_all);
  // replay and diff require their FILE argument, and the error uses the same wording as other
  // missing positionals.
  for (const char* command : {"replay", "diff"}) {
    CommandLineResult missing = parse_command_line({command}, "quillbarrow-cli");
    ASSERT_TRUE(std::holds_alternative<UsageError>(missing)) << command;
    EXPECT_EQ(std::get<UsageError>(missing).message,
              std::string("quillbarrow-cli ") + command +
                  ": error: the following arguments are required: FILE\n");
  }
}

}  // namespace
}  // namespace quillbarrow::cli
