// Fuzzes job-file reading and the three job-file rules. Reading is checked
// against a plain model of it: the file is refused exactly when it is not
// UTF-8, with the offset of the first bad byte, and otherwise its lines are
// the text split at LF, CR LF or CR, each stripped. The streaming check must
// agree with the reading. Inputs may be moved behind a run of padding so
// that characters are cut by the reader's buffer end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "quillbarrow/cli/submit/job_file.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/text/text.hpp"

namespace {

using quillbarrow::FileError;
using quillbarrow::fuzz::fail;

// Padding that puts the input's first bytes around 64 KiB, where a buffered
// reader's first read ends.
constexpr std::size_t PADDING_BASE = std::size_t{1} << 16;

std::vector<std::string> model_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '\n' && text[at] != '\r') {
      ++at;
      continue;
    }
    lines.emplace_back(quillbarrow::strip_unicode_space(text.substr(start, at - start)));
    at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    start = at;
  }
  if (start < text.size()) lines.emplace_back(quillbarrow::strip_unicode_space(text.substr(start)));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // A first byte with its top bit set asks for padding of 64 KiB less 0 to 7.
  if (!input.empty() && (data[0] & 0x80) != 0) {
    text.assign(PADDING_BASE - (data[0] & 0x07), 'x');
    input.remove_prefix(1);
  }
  text.append(input);
  const auto& scratch = quillbarrow::fuzz::scratch();
  const auto path = scratch.write("job.sh", text);

  std::optional<std::vector<std::string>> lines;
  std::optional<std::string> read_failure;
  try {
    lines = quillbarrow::cli::parse_job_file(path);
  } catch (const FileError& error) {
    read_failure = error.what();
  }
  bool check_failed = false;
  try {
    quillbarrow::cli::check_job_file_text(path);
  } catch (const FileError&) {
    check_failed = true;
  }
  if (check_failed != read_failure.has_value()) fail("the text check and the reading disagree");

  const auto bad = quillbarrow::find_invalid_utf8(text);
  if (bad.has_value() != read_failure.has_value()) fail("refused valid text or took invalid text");
  if (read_failure) {
    if (read_failure->find("offset " + std::to_string(*bad) + ")") == std::string::npos)
      fail("the failure names another offset: " + *read_failure);
    return 0;
  }
  if (*lines != model_lines(text)) fail("the lines differ from the model's");

  for (const char* product : {"amber", "gromacs", "namd", "vray"}) {
    const auto message = quillbarrow::cli::job_file_rule_failure(product, *lines, scratch.path());
    if (message && !message->starts_with("Error: Please provide a valid job file as per the "
                                         "instructions - "))
      fail("a rule failure without the rule message");
    if (message && std::string_view(product) == "vray") fail("a rule for a product without one");
  }
  return 0;
}
