#include "quillbarrow/cli/submit/sim/job_inputs.hpp"

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/submit/sim/program_tables.hpp"
#include "quillbarrow/cli/submit/sim/shell_words.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/files.hpp"
#include "quillbarrow/files/path_text.hpp"
#include "quillbarrow/text/text.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace quillbarrow::cli {

namespace {
namespace sim_inputs {

namespace fs = std::filesystem;

constexpr std::size_t READ_BLOCK = std::size_t{1} << 16;

// Thrown out of the block reader when a file holds more than it may.
struct TooLarge {};

std::string joined(const std::string& folder, const std::string& name) {
  return normal_text(name.starts_with('/') ? name : folder + "/" + name);
}

std::string folder_of(const std::string& file) { return fs::path(file).parent_path().string(); }

std::string program_name(const std::string& word) { return fs::path(word).filename().string(); }

// A shell variable or substitution, or (in a NAMD configuration) a Tcl
// one: the value names no file that can be known before the job runs.
bool holds_expansion(std::string_view value, std::string_view marks) {
  return value.find_first_of(marks) != std::string_view::npos;
}
constexpr std::string_view SHELL_MARKS = "$`";
constexpr std::string_view TCL_MARKS = "$[";

// "-s", "-deffnm", "-O": an option; "-1", "-0.5": a value.
bool is_option_word(std::string_view word) {
  return word.size() > 1 && word[0] == '-' &&
         !(std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

// `value` with an extension `extensions` names: as it is when it has one
// of them, in any letter case; else, for an input, with the first of them under which a file
// is known (`known`); else with the first, the option's default.
template <typename Known>
std::string with_extension(const std::string& value, std::string_view extensions, bool input,
                           Known&& known) {
  if (extensions.empty()) return value;
  std::vector<std::string_view> accepted;
  for (std::size_t start = 0; start < extensions.size();) {
    std::size_t end = std::min(extensions.find(' ', start), extensions.size());
    accepted.push_back(extensions.substr(start, end - start));
    start = end + 1;
  }
  const std::string extension = ascii_lower(fs::path(value).extension().string());
  if (std::find(accepted.begin(), accepted.end(), extension) != accepted.end()) return value;
  if (input)
    for (std::string_view candidate : accepted)
      if (known(value + std::string(candidate))) return value + std::string(candidate);
  return value + std::string(accepted.front());
}

bool is_output(FileRole role) {
  return role == FileRole::OUTPUT || role == FileRole::OPTIONAL_OUTPUT;
}

// Whether the option is looked at when it is not given: a required input
// is read, and a plain output written, under its default name.
bool used_when_not_given(FileRole role) {
  return role == FileRole::INPUT || role == FileRole::TOPOLOGY || role == FileRole::OUTPUT;
}

// Whether an include names a file of a force-field folder ("x.ff/y.itp").
bool in_force_field(const std::string& name) {
  const fs::path path(name);
  return std::any_of(path.begin(), path.end(),
                     [](const fs::path& part) { return part.string().ends_with(".ff"); });
}

// A preprocessor line of a topology: its directive ("include", "ifdef")
// and the rest of the line.
struct Directive {
  std::string_view name;
  std::string_view rest;
};

std::optional<Directive> directive_of(std::string_view line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos || line[at] != '#') return std::nullopt;
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at;
  while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end])))
    ++end;
  return Directive{line.substr(at, end - at), line.substr(end)};
}

// The file name of an include's rest: between "…" or <…>.
std::optional<std::string> include_name(std::string_view rest) {
  const std::size_t open = rest.find_first_not_of(" \t");
  if (open == std::string_view::npos || (rest[open] != '"' && rest[open] != '<'))
    return std::nullopt;
  const std::size_t close = rest.find(rest[open] == '"' ? '"' : '>', open + 1);
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  return std::string(rest.substr(open + 1, close - open - 1));
}

// A NAMD configuration line's keyword and value ("keyword value" or
// "keyword = value"), a comment after "#" left out.
std::optional<std::pair<std::string_view, std::string_view>> namd_setting(std::string_view line) {
  for (std::size_t hash = line.find('#'); hash != std::string_view::npos;
       hash = line.find('#', hash + 1)) {
    if (hash == 0 || line[hash - 1] == ' ' || line[hash - 1] == '\t') {
      line = line.substr(0, hash);
      break;
    }
  }
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = line.find_first_of(" \t=", start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view keyword = line.substr(start, end - start);
  std::size_t value = line.find_first_not_of(" \t", end);
  if (value != std::string_view::npos && line[value] == '=')
    value = line.find_first_not_of(" \t", value + 1);
  if (value == std::string_view::npos) return std::nullopt;
  const std::size_t last = line.find_last_not_of(" \t");
  return std::pair{keyword, line.substr(value, last + 1 - value)};
}

// Reads the job's lines in order, keeping what earlier commands produce.
class InputReader {
public:
  InputReader(const fs::path& job_folder, InputFiles& files)
      : job_folder_(normal_text(job_folder.string())), files_(files) {}

  void read_line(JobCommands program, const std::string& line, std::size_t number) {
    if (program == JobCommands::NAMD) return read_namd_line(line);
    for (const ShellCommand& command : shell_commands(line)) {
      if (program == JobCommands::GROMACS) read_gromacs(command, number);
      if (program == JobCommands::AMBER) read_amber(command, number);
    }
  }

  JobInputs take() { return std::move(result_); }

private:
  struct Located {
    std::string folder;
    std::string file;
  };

  bool known(const std::string& file) { return produced_.contains(file) || files_.exists(file); }

  // Where `name` is: in the first of `folders` where it is known, else
  // where it would be in the first.
  Located locate(const std::string& name, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
      std::string file = joined(folder, name);
      if (known(file)) return {folder, std::move(file)};
    }
    return {folders.front(), joined(folders.front(), name)};
  }

  void note(std::string line) {
    if (noted_.insert(line).second) result_.notes.push_back(std::move(line));
  }

  // Adds an input not listed yet; its index, or nothing.
  std::optional<std::size_t> add_input(const std::string& name, const Located& where) {
    if (!listed_.insert(where.file).second) return std::nullopt;
    result_.inputs.push_back({name, where.folder, where.file});
    return result_.inputs.size() - 1;
  }

  // Reads an input's text; a file that is not there is an input all the
  // same (missing), one too large or unreadable is noted or marked.
  std::optional<std::string> text_of(std::size_t index) {
    const std::string file = result_.inputs[index].file;
    if (!files_.exists(file)) return std::nullopt;
    InputFiles::Text text = files_.read(file, INPUT_TEXT_LIMIT);
    switch (text.kind) {
    case InputFiles::Text::Kind::READ:
      return std::move(text.text);
    case InputFiles::Text::Kind::TOO_LARGE:
      note(messages::job_input_too_large(result_.inputs[index].name, INPUT_TEXT_LIMIT >> 20));
      break;
    case InputFiles::Text::Kind::UNREADABLE:
      result_.inputs[index].unreadable = true;
      break;
    }
    return std::nullopt;
  }

  // One file an option names, sorted by what the option does with it.
  void take_file(const std::string& name, FileRole role, const std::string& named_by) {
    const Located where = locate(name, {job_folder_});
    if (produced_.contains(where.file)) return;
    if (!files_.exists(where.file)) {
      if (role == FileRole::CHECKPOINT) return note(messages::checkpoint_absent(name, named_by));
      if (role == FileRole::LIBRARY) return note(messages::library_job_input(name, named_by));
    }
    std::optional<std::size_t> index = add_input(name, where);
    if (index && (role == FileRole::TOPOLOGY || role == FileRole::UPDATED_TOPOLOGY))
      follow_includes(*index);
  }

  // Each file a topology includes, and each file those include, once.
  void follow_includes(std::size_t topology) {
    std::vector<std::size_t> pending = {topology};
    while (!pending.empty()) {
      const std::size_t index = pending.back();
      pending.pop_back();
      std::optional<std::string> text = text_of(index);
      if (!text) continue;
      const std::string including = result_.inputs[index].name;
      const std::string folder = folder_of(result_.inputs[index].file);
      int depth = 0; // of #ifdef and #ifndef
      std::string_view rest = *text;
      while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::optional<Directive> directive = directive_of(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!directive) continue;
        if (directive->name == "ifdef" || directive->name == "ifndef") ++depth;
        if (directive->name == "endif") depth = std::max(0, depth - 1);
        if (directive->name != "include") continue;
        const std::optional<std::string> name = include_name(directive->rest);
        if (!name) continue;
        const Located where = locate(*name, {folder, job_folder_});
        if (produced_.contains(where.file)) continue;
        const std::string named_by = messages::included_by(including);
        if (!files_.exists(where.file)) {
          if (in_force_field(*name)) {
            note(messages::library_job_input(*name, named_by));
            continue;
          }
          if (depth > 0) {
            note(messages::conditional_include_absent(*name, named_by));
            continue;
          }
        }
        if (std::optional<std::size_t> added = add_input(*name, where)) pending.push_back(*added);
      }
    }
  }

  void read_gromacs(const ShellCommand& words, std::size_t line) {
    auto at = std::find_if(words.begin(), words.end(), [](const std::string& word) {
      return gromacs_program(word) != GromacsProgram::NONE;
    });
    if (at == words.end()) return;
    const GromacsProgram program = gromacs_program(*at);
    std::string command = program_name(*at++);
    std::string tool_name = program == GromacsProgram::GROMPP ? "grompp" : "mdrun";
    if (program == GromacsProgram::DRIVER) {
      // The driver's own flags (-quiet, -nobackup) come before the tool.
      while (at != words.end() && at->starts_with('-'))
        ++at;
      if (at == words.end()) return;
      tool_name = *at++;
      command += " " + tool_name;
    }
    const GromacsTool* tool = gromacs_tool(tool_name);
    if (tool == nullptr) return note(messages::unknown_job_command(command, line));

    // The options given, each with the words up to the next option: a file
    // option may take several files, a vector option three numbers, a flag
    // none; GROMACS takes no other words.
    std::map<std::string, std::vector<std::string>, std::less<>> given;
    while (at != words.end()) {
      if (!is_option_word(*at)) {
        ++at;
        continue;
      }
      std::vector<std::string>& values = given[*at++];
      values.clear();
      while (at != words.end() && !is_option_word(*at))
        values.push_back(*at++);
    }
    if (given.contains("-multidir"))
      return note(messages::unchecked_job_inputs(command, line, messages::MULTIDIR_INPUTS));
    std::string deffnm;
    if (auto found = given.find("-deffnm"); found != given.end() && !found->second.empty()) {
      deffnm = found->second.front();
      if (holds_expansion(deffnm, SHELL_MARKS))
        return note(messages::unresolved_job_input(
            deffnm, messages::named_by_option("-deffnm", command, line)));
    }

    std::vector<std::string> outputs;
    for (const FileOption& option : tool->options) {
      const auto found = given.find(option.name);
      if (found == given.end() && !used_when_not_given(option.role)) continue;
      std::vector<std::string> values;
      if (found != given.end()) values = found->second;
      if (values.empty())
        values.push_back(deffnm.empty() ? std::string(option.default_name) : deffnm);
      const std::string named_by = messages::named_by_option(option.name, command, line);
      for (const std::string& value : values) {
        if (holds_expansion(value, SHELL_MARKS)) {
          note(messages::unresolved_job_input(value, named_by));
          continue;
        }
        const bool output = is_output(option.role);
        std::string name =
            with_extension(value, option.extensions, !output, [&](const std::string& candidate) {
              return known(joined(job_folder_, candidate));
            });
        const std::string file = joined(job_folder_, name);
        if (output || (option.role == FileRole::READ_OR_WRITTEN && !known(file)))
          outputs.push_back(file);
        else
          take_file(name, option.role, named_by);
      }
    }
    produced_.insert(outputs.begin(), outputs.end());
  }

  void read_amber(const ShellCommand& words, std::size_t line) {
    auto at = std::find_if(words.begin(), words.end(), is_amber_program);
    if (at == words.end()) return;
    const std::string command = program_name(*at++);
    // Every option but a flag takes one value.
    std::map<std::string, std::string, std::less<>> given;
    while (at != words.end()) {
      const std::string& word = *at++;
      if (!is_option_word(word) || amber_flag(word)) continue;
      given[word] = at != words.end() ? *at++ : std::string();
    }
    if (auto groupfile = given.find("-groupfile"); groupfile != given.end()) {
      if (!groupfile->second.empty())
        take_file(groupfile->second, FileRole::OPTIONAL_INPUT,
                  messages::named_by_option("-groupfile", command, line));
      return note(messages::unchecked_job_inputs(command, line, messages::GROUPFILE_INPUTS));
    }
    std::vector<std::string> outputs;
    for (const FileOption& option : amber_options()) {
      const auto found = given.find(option.name);
      if (found == given.end() && !used_when_not_given(option.role)) continue;
      const std::string name = found == given.end() || found->second.empty()
                                   ? std::string(option.default_name)
                                   : found->second;
      const std::string named_by = messages::named_by_option(option.name, command, line);
      if (holds_expansion(name, SHELL_MARKS))
        note(messages::unresolved_job_input(name, named_by));
      else if (is_output(option.role))
        outputs.push_back(joined(job_folder_, name));
      else
        take_file(name, option.role, named_by);
    }
    produced_.insert(outputs.begin(), outputs.end());
  }

  // The configuration file a NAMD job line names: the line itself when it
  // names a file, else the last word after namd2 or namd3 that is no
  // option ("+p8", "+devices 0" come before it), else a line of one word.
  std::string namd_configuration(const std::string& line) {
    if (files_.exists(joined(job_folder_, line))) return line;
    for (const ShellCommand& words : shell_commands(line)) {
      auto program = std::find_if(words.begin(), words.end(), is_namd_program);
      if (program == words.end()) {
        if (words.size() == 1) return words.front();
        continue;
      }
      for (auto word = words.rbegin(); word.base() != program + 1; ++word)
        if (!word->starts_with('+') && !word->starts_with('-')) return *word;
    }
    return {};
  }

  void read_namd_line(const std::string& line) {
    const std::string configuration = namd_configuration(line);
    if (configuration.empty()) return;
    std::optional<std::size_t> index =
        add_input(configuration, locate(configuration, {job_folder_}));
    if (!index) return;
    std::optional<std::string> text = text_of(*index);
    if (!text) return;
    std::string folder = folder_of(result_.inputs[*index].file);
    std::string output_name;
    std::string restart_name;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      std::string_view setting_line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (setting_line.ends_with('\r')) setting_line.remove_suffix(1);
      const auto setting = namd_setting(setting_line);
      if (!setting) continue;
      const std::string keyword = ascii_lower(setting->first);
      const auto keywords = namd_file_keywords();
      const bool names_input =
          std::find(keywords.begin(), keywords.end(), keyword) != keywords.end();
      if (!names_input && keyword != NAMD_WORKING_FOLDER && keyword != NAMD_OUTPUT_NAME &&
          keyword != NAMD_RESTART_NAME)
        continue;
      const std::string value(setting->second);
      if (holds_expansion(value, TCL_MARKS)) {
        note(messages::unresolved_job_input(
            value, messages::named_by_keyword(setting->first, configuration)));
        continue;
      }
      if (keyword == NAMD_WORKING_FOLDER)
        folder = joined(folder, value);
      else if (keyword == NAMD_OUTPUT_NAME)
        output_name = joined(folder, value);
      else if (keyword == NAMD_RESTART_NAME)
        restart_name = joined(folder, value);
      else if (const Located where = locate(value, {folder}); !produced_.contains(where.file))
        add_input(value, where);
    }
    // What the run writes, for the configurations of later lines.
    if (restart_name.empty() && !output_name.empty()) restart_name = output_name + ".restart";
    for (const std::string& base : {output_name, restart_name})
      if (!base.empty())
        for (std::string_view extension : namd_output_extensions())
          produced_.insert(base + std::string(extension));
  }

  const std::string job_folder_;
  InputFiles& files_;
  std::unordered_set<std::string> produced_; // files earlier commands write
  std::unordered_set<std::string> listed_;   // the inputs' files
  std::unordered_set<std::string> noted_;
  JobInputs result_;
};

} // namespace sim_inputs
} // namespace

InputFiles::Text DiskInputFiles::read(const std::string& path, std::size_t limit) {
  std::string text;
  try {
    read_file_blocks(path, "job input", sim_inputs::READ_BLOCK, [&](std::string_view block) {
      if (text.size() + block.size() > limit) throw sim_inputs::TooLarge{};
      text.append(block);
    });
  } catch (const sim_inputs::TooLarge&) {
    return {Text::Kind::TOO_LARGE, {}};
  } catch (const FileError&) {
    return {Text::Kind::UNREADABLE, {}};
  }
  return {Text::Kind::READ, std::move(text)};
}

JobInputs read_job_inputs(JobCommands program, const std::vector<std::string>& lines,
                          const std::filesystem::path& job_folder, InputFiles& files) {
  sim_inputs::InputReader reader(job_folder, files);
  if (program == JobCommands::NONE) return reader.take();
  for (std::size_t number = 0; number < lines.size(); ++number)
    reader.read_line(program, lines[number], number + 1);
  return reader.take();
}

} // namespace quillbarrow::cli
