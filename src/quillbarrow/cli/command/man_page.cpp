/*
 * Builds the tool's manual page as one roff string. man_page() joins a .TH header, a synopsis, and
 * command and option sections generated from the option table with fixed roff text, plus a few
 * sections whose numbers come from constants the tool itself uses. Text taken from the table or
 * from messages passes through roff(), which escapes backslashes, turns option dashes into minus
 * signs and guards lines that start with a control character. The fixed sections are already
 * written in roff and are appended unchanged. The sections go in a fixed order, because two
 * generated pieces have no heading of their own and rely on the text before them.
 */
#include "quillbarrow/cli/command/man_page.hpp"

#include <string>
#include <string_view>

#include "quillbarrow/cli/command/option_table.hpp"
#include "quillbarrow/cli/constants.hpp"
#include "quillbarrow/cli/job_folder_claim.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/receipts/file_record.hpp"
#include "quillbarrow/cli/settings.hpp"
#include "quillbarrow/text/json_text.hpp"
#include "quillbarrow/text/text.hpp"
#include "quillbarrow/version.hpp"

namespace quillbarrow::cli {

namespace {

// Text for a roff input line: a backslash printed as one, every "-" of a
// word that begins with "-" (an option) as the minus sign that man(7)
// wants there, and a control character at the start of a line made text.
std::string roff(std::string_view text) {
  std::string out;
  // True at the start of the text and after each newline, the only places where a leading '.' or
  // '\'' would be read as a roff request.
  bool line_start = true;
  // Set by a '-' that opens a word and kept until a space, newline, ')' or ','. While it is set,
  // every '-' is escaped, so "--dry-run" becomes "\-\-dry\-run" as a whole, while the '-' inside a
  // word such as "V-Ray" stays a plain hyphen.
  bool in_option = false;
  // Starts as a space so that a text opening with '-' counts as an option.
  char previous = ' ';
  for (char c : text) {
    // \& is a zero-width escape: placed before the character, it keeps roff from taking the line
    // as a request or macro call, and the character itself is still written below.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '-' && (previous == ' ' || previous == '\n' || previous == '(' || previous == '\''))
      in_option = true;
    // Checked after the opening test, so a '-' never ends a word; a ')' or ',' closes it, as in
    // "(--json)" or "--a, --b".
    if (c == ' ' || c == '\n' || c == ')' || c == ',') in_option = false;
    if (c == '\\') {
      // \e prints a backslash; a bare one would start a roff escape.
      out += "\\e";
    } else if (c == '-' && in_option) {
      out += "\\-";
    } else {
      out += c;
    }
    // Updated after the character is written, so it applies to the next character.
    line_start = c == '\n';
    previous = c;
  }
  return out;
}

// Font escapes around escaped text: \fB or \fI switches to bold or italic, and \fR returns to
// roman, so a name never leaves the font changed for the text after it.
std::string bold(std::string_view text) { return concat({"\\fB", roff(text), "\\fR"}); }
std::string italic(std::string_view text) { return concat({"\\fI", roff(text), "\\fR"}); }

// Joins choices with ", " for prose. The result is not escaped, so option_entry passes it through
// roff().
std::string listed(std::span<const std::string_view> choices) {
  std::string out;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) out += ", ";
    out += choices[i];
  }
  return out;
}

// One tagged paragraph: the .TP tag line names the option (short name first when there is one)
// with its metavar in italics, and the following lines hold the help and the allowed values. For
// HELP this gives ".TP\n\fB\-h\fR, \fB\-\-help\fR\nshow this help message and exit\n". A help text
// containing "\n" keeps its line breaks, and roff() guards each new line's first character.
std::string option_entry(const OptionDef& option) {
  std::string out = ".TP\n";
  if (!option.short_name.empty()) out += concat({bold(option.short_name), ", "});
  out += bold(option.name);
  if (!option.metavar.empty()) out += concat({" ", italic(option.metavar)});
  out += concat({"\n", roff(option.help), "\n"});
  if (!option.choices.empty()) out += concat({"Values: ", roff(listed(option.choices)), ".\n"});
  return out;
}

// One line per subcommand, each ended by .br so that filling does not join them, then a last line
// with the tool's own options. A positional with choices is written as braces in roman, one
// without choices as its italic name, and an optional one inside brackets: completion gives
// "{bash,zsh}", history "[\fIPROJECT_NAME\fR]".
std::string synopsis() {
  std::string out = ".SH SYNOPSIS\n";
  for (const auto& command : commands()) {
    // roff_name rather than roff() for the tool's name, because roff() leaves a '-' inside a word
    // as a hyphen while roff_name escapes each one.
    out += concat({"\\fB", roff_name(APP_NAME), " ", roff(command.name), "\\fR [",
                   italic("options"), "]"});
    if (command.positional) {
      const PositionalDef& positional = *command.positional;
      const std::string word = positional.choices.empty() ? italic(positional.name)
                                                          : roff(choice_braces(positional.choices));
      out += positional.required ? concat({" ", word}) : concat({" [", word, "]"});
    }
    out += "\n.br\n";
  }
  out += concat({"\\fB", roff_name(APP_NAME), "\\fR"});
  // Only the long names are listed, so the short -h does not appear on this line.
  for (const auto& option : tool_options()) out += concat({" [", bold(option.name), "]"});
  return out + "\n";
}

// Writes the COMMANDS section (each subcommand with its positional's name and its one-line help),
// then the OPTIONS section: the tool's own options first, then one .SS subsection per subcommand
// with its options and, last, its positional word.
std::string commands_and_options() {
  std::string out = ".SH COMMANDS\n";
  for (const auto& command : commands()) {
    out += concat({".TP\n", bold(command.name)});
    if (command.positional) out += concat({" ", italic(command.positional->name)});
    // The table's command help texts have no closing full stop, so one is added here.
    out += concat({"\n", roff(command.help), ".\n"});
  }
  out += ".SH OPTIONS\n";
  for (const auto& option : tool_options()) out += option_entry(option);
  for (const auto& command : commands()) {
    out += concat({".SS \"Options of ", roff(command.name), "\"\n"});
    for (const auto& option : command.options) out += option_entry(option);
    if (command.positional) {
      // The positional's paragraph is its help, then ": one of {bash,zsh}" for a positional with
      // choices such as completion's, and is closed by the full stop below.
      out += concat({".TP\n", italic(command.positional->name), "\n",
                     roff(command.positional->help)});
      if (!command.positional->choices.empty())
        out += concat({": one of ", roff(choice_braces(command.positional->choices))});
      out += ".\n";
    }
  }
  return out;
}

// Already in roff form, so man_page() appends it unchanged; passing it through roff() would print
// its escapes as backslashes. Its sentence on the first fourteen options of submit matches the
// fourteen entries after --help in the table that set keeps_prefixes.
constexpr std::string_view DESCRIPTION = R"(.SH DESCRIPTION
.B quillbarrow\-cli
hands one project request to the Tavrin transfer agent, the program that runs
beside it on the same machine and answers an HTTP API on 127.0.0.1, port 8090.
Point it at a job file (a V\-Ray scene, an Unreal project file, or a short text
file of Amber, GROMACS or NAMD commands), answer its questions or give the
answers as options, and the agent uploads the files, submits the project and
downloads the results in the background.
For a V\-Ray scene the tool also writes a scene summary and a path remap file;
for a job file of several Amber or GROMACS commands, one step file per command.
.PP
When standard input is a terminal the questions are drawn as lists, text inputs
and yes/no confirmations; Ctrl\-C, Ctrl\-D or Esc cancels a question, which stops
the submission.
Otherwise each question prints its text, a list's choices one per line and its
default on standard output, then reads one line: a choice's value or its number,
y/yes/n/no for a confirmation, an empty line for the default.
The end of the input cancels the question.
.PP
A long option may be shortened to any prefix that names one option; a prefix
that named one of the first fourteen options of
.B submit
keeps naming it when options added later share it.
A value follows as the next word or after an equals sign.
Unknown words are ignored, each with a warning line on standard error, except
one that is one or two edits from an option's name (such as
.BR \-\-strict\-asets ):
that is taken for the option mistyped, and the command stops with exit status 2
and the option it was probably meant to be, before anything is asked or sent.
)";

// What the tool does around a submission that the options do not show:
// its output for programs, its receipts and the lock on its job folder.
// The numbers and the lines come from the code that uses them.
std::string outputs_receipts_and_lock() {
  // Converts bytes to whole MiB by dropping the low 20 bits: a limit of 3 << 20 bytes prints 3,
  // and any part below one MiB is dropped.
  const std::string hashed_mib = std::to_string(HASHED_SIZE_LIMIT >> 20);
  // The raw strings are roff and go in unchanged; only the numbers and the busy message are
  // inserted between them. The message comes from messages::job_folder_busy rather than being
  // written out here, and goes through roff() because it is plain text.
  return concat({R"(.SS "Output for programs"
With
.BR \-\-json ,
.B submit
and
.B replay
print exactly one JSON object on standard output, on every path: its
.B status
is accepted, refused, failed, cancelled or dry\-run, beside
.BR exit_status ,
the project, the jobs and the closing
.BR message .
A malformed command line ends the same way, with status failed and
exit_status 2.
Every other line, the banner included, goes to standard error.
.BR "status \-\-json" ,
.B "config show \-\-json"
and
.B "history \-\-json"
print data (the agent's reply, the settings, the receipts): when they fail,
standard output stays empty and the exit status tells.
.SS "Receipts, history, diff and replay"
After every accepted submission or replay the tool writes a receipt: the
request sent, the jobs with their ids, and each file the submission depended
on with its size, modification time and, up to )",
                 hashed_mib, R"( MiB or with
.BR \-\-hash\-all ,
its XXH3\-128 hash.
.B history
lists the receipts, newest first.
.B diff
compares a receipt's or a dry run's recorded files with the disk, one line for
each that changed or is missing.
.B replay
sends a receipt, a dry run's JSON object or a bare request again: it stops
when a recorded file changed (unless
.BR \-\-allow\-changed ),
runs the submission's effects in the job folder as
.B submit
does, sends the request with new job ids and writes a receipt of its own.
.SS "The job folder's lock"
A submission or replay that writes in its job folder (every one but a dry run)
locks the folder while it runs, through a lock file outside it.
A second one in the same folder waits up to )",
                 std::to_string(JOB_FOLDER_LOCK_WAIT.count()),
                 R"( seconds, with a note on standard error, then stops with the line
\(dq)",
                 roff(messages::job_folder_busy("FOLDER")), R"(\(dq
and exit status 1.
A folder that cannot be locked (no runtime or cache folder, a read\-only one) is
no error.
)"});
}

// How a settings file the tool cannot use stops the command.
std::string settings_faults() {
  // Has no macro of its own, so it continues the SETTINGS paragraph. The size limit is shown in
  // whole MiB like the hash limit above; MAX_JSON_DEPTH and MAX_PATH_MAPPINGS are printed in
  // decimal as they are.
  return concat({R"(A missing file is passed over.
Any other file the tool cannot use stops the command with an
.RB \(dq Error: \(dq
line that names the file: one that is not a regular file, cannot be opened or
read, is larger than )",
                 std::to_string(MAX_SETTINGS_BYTES >> 20),
                 R"( MiB, holds no JSON object (or JSON nested more than )",
                 std::to_string(MAX_JSON_DEPTH), R"( deep), whose
.B path_mappings
is not an object of texts or holds a control character in a prefix or target,
or that brings the mappings of all files together past )",
                 std::to_string(MAX_PATH_MAPPINGS), R"(.
The tool never writes these files.
)"});
}

// Ends without a paragraph break, so settings_faults(), appended right after it, continues the
// same paragraph.
constexpr std::string_view SETTINGS = R"(.SH SETTINGS
Settings are JSON objects read from files named
.IR config.json :
first the system\-wide ones, in
.I quillbarrow\-cli/
below each folder of
.B XDG_CONFIG_DIRS
(the folders later in the list first, so that an earlier folder wins), then the
user's file in the per\-user data folder.
Each file read sets the keys it holds over those read before it;
.B path_mappings
is merged prefix by prefix, the later file's entries winning.
.B "quillbarrow\-cli config show"
prints each setting in force with the file it comes from.
)";

// The fixed remainder of the page in roff: the setting keys, ENVIRONMENT, EXIT STATUS, FILES and
// EXAMPLES. Its first .TP entries continue the SETTINGS section begun above. The examples sit
// between .nf and .fi so each command keeps its own line, and "\e" at a line's end prints the
// shell's continuation backslash.
constexpr std::string_view REST = R"(.TP
.B path_mappings
An object from a source folder prefix to a target prefix, written into the
V\-Ray remap file.
When no file sets it, {"Z:": "/data/input"}.
A file that sets it replaces that default mapping as a whole: to keep
.B Z:
as well, list it in the file.
.TP
.B product_default
The product question's default.
.TP
.B {product}_version_default
The version question's default for that product, for example
.BR vray_version_default .
.SH ENVIRONMENT
.TP
.B QUILLBARROW_AGENT_URL
The agent's address, without a trailing slash; default http://127.0.0.1:8090.
.TP
.B XDG_DATA_HOME
Holds the per\-user data folder
.IR quillbarrow\-cli ;
default
.IR ~/.local/share .
.TP
.B XDG_CONFIG_DIRS
Colon\-separated folders of system\-wide settings; default
.IR /etc/xdg .
.TP
.B XDG_STATE_HOME
Holds the receipts folder
.IR quillbarrow\-cli/receipts
when it is an absolute path; default
.IR ~/.local/state .
.TP
.B XDG_RUNTIME_DIR
Holds the job folders' lock files, in
.IR quillbarrow\-cli/locks ;
when it is unset or not an absolute path, the user's cache folder
.RB ( XDG_CACHE_HOME ,
default
.IR ~/.cache )
holds them.
.TP
.B NO_COLOR
When set, questions in a terminal are drawn without colours.
.SH EXIT STATUS
.TP
.B 0
The agent accepted the submission or the replay; a complete
.BR \-\-dry\-run ;
.B status
printed the project's status;
.B history
listed the receipts;
.B diff
found every recorded file as it was; the help, the version, a completion
script or the settings
.RB ( "config show" )
were printed.
.TP
.B 1
Every other end of
.B submit
and
.BR replay :
an error or warning message, a failure of the agent, a declined or cancelled
confirmation,
.BR \-\-strict\-assets ,
a file to replay that cannot be read or holds no receipt, plan or request,
recorded files that changed (without
.BR \-\-allow\-changed );
.B status
of an unknown project or with a failure of the agent;
.B diff
found a recorded file changed or missing;
.B "config show"
with a settings file it cannot use; also no subcommand given.
.TP
.B 2
A malformed command line: a value of the wrong kind, an option without its
value, an ambiguous abbreviation, a mistyped option, an unknown subcommand;
.B \-\-upload\-scene\-assets
given together with
.BR \-\-disable\-project\-upload ;
.B diff
of a file that cannot be read or holds no receipt or plan.
.SH FILES
.TP
.I $XDG_DATA_HOME/quillbarrow\-cli/config.json
The user's settings (read only).
.TP
.I /etc/xdg/quillbarrow\-cli/config.json
System\-wide settings (read only).
.TP
.I $XDG_STATE_HOME/quillbarrow\-cli/receipts/*.json
One receipt per accepted submission or replay (see
.BR "Receipts, history, diff and replay" ).
.TP
.I $XDG_RUNTIME_DIR/quillbarrow\-cli/locks/folder\-*.lock
The lock files of job folders (see
.BR "The job folder's lock" ).
.PP
Besides its receipts, the tool writes only into the job file's folder:
.TP
.IR __qb_step1 ", " __qb_step2 ", ..."
One step file per command of a multi\-line Amber or GROMACS job file; those of
an earlier run are deleted at the start of every submission.
.TP
.I .parsed\-info
The summary of a V\-Ray scene.
.TP
.IB scene \- mtime .xml
The path remap file of a V\-Ray scene, written only when no file of that name
exists.
.SH EXAMPLES
.nf
quillbarrow\-cli submit \-\-project\-name ep1 \-\-job\-file /data/shots/ep1/shot.vrscene
quillbarrow\-cli submit \-\-project\-name ep1 \-\-job\-file /data/shots/ep1/shot.vrscene \e
  \-\-product vray \-\-product\-version 6.0 \-\-submission\-name "take 3" \e
  \-\-machine\-type cpu\-16 \-\-machines 4 \-\-skip\-credits\-budget \-\-confirm
quillbarrow\-cli completion bash > ~/.local/share/bash\-completion/completions/quillbarrow\-cli
.fi
)";

}  // namespace

// Escapes every '-', whether or not it begins a word, unlike roff(), and nothing else:
// "quillbarrow-cli" becomes "quillbarrow\-cli". Backslashes and leading dots pass through
// unchanged, so it suits names only.
std::string roff_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-') out += '\\';
    out += c;
  }
  return out;
}

// The .TH line gives the title, section 1, the release date, the quoted name and version as the
// source, and the manual's title. The NAME line after it is the name, "\-" and a one-line
// description, the form man(7) expects there.
std::string man_page() {
  // Dated from the version's release, so that a build of one version always
  // writes the same page.
  std::string out = concat({".TH QUILLBARROW\\-CLI 1 ", RELEASE_DATE, " \"", roff_name(APP_NAME),
                            " ", VERSION, "\" \"User Commands\"\n.SH NAME\n",
                            roff_name(APP_NAME)}) +
                    " \\- hand a render or simulation project to the Tavrin transfer agent\n";
  out += synopsis();
  out += DESCRIPTION;
  // Its .SS subsections have no .SH of their own, so it must follow DESCRIPTION to be read as part
  // of it.
  out += outputs_receipts_and_lock();
  out += commands_and_options();
  out += SETTINGS;
  // Also has no heading: it continues the SETTINGS text and must come right after it. REST then
  // adds the key entries, which also fall under SETTINGS.
  out += settings_faults();
  out += REST;
  return out;
}

}  // namespace quillbarrow::cli
