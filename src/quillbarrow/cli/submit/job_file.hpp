#pragma once
// Job files of the front end: reading one into its lines, checking that a
// large one is readable UTF-8 text without keeping it, and the rules the
// simulation products' job files must meet.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/scene/vrscene_parser.hpp"

namespace quillbarrow::cli {

// Why the value of --job-file cannot be used, found before anything in the
// job folder is deleted or written: the closing line (the long-standing
// one where there is one) and a line for standard error that names the path
// and the reason (empty when the closing line says it all).
struct JobFileFault {
  std::string message;
  std::string detail;
};

// The fault of the job file `given` (as typed; a relative one is taken
// against `working_folder` for the path it would be): not absolute; not a
// regular file (links followed: missing, a folder, a FIFO, ...); named as a
// file the tool writes in the job folder (a step file "__qb_step…" or the
// scene summary ".parsed-info"), which this run or a later one would
// overwrite or delete; or not readable. Nothing when it can be used.
std::optional<JobFileFault> job_file_fault(const std::string& given,
                                           const std::filesystem::path& working_folder);

// The job file's lines, split at LF, CR LF or a lone CR, each stripped of
// Unicode white space at both ends; blank lines stay as empty texts, a line
// end at the very end adds no entry. Throws FileError naming the file and
// the reason when it cannot be opened or read, or is not UTF-8 text.
std::vector<std::string> parse_job_file(const std::filesystem::path& job_file_path);

// Reads the job file through a fixed buffer, keeping none of it, and throws
// the same FileError as parse_job_file when it cannot be opened or read, or
// is not UTF-8 text. For job files too large to hold as lines.
void check_job_file_text(const std::filesystem::path& job_file_path);

// The FileError that check_job_file_text gives for the same failure, for a
// scene that the scanner checked as text while scanning it.
FileError job_file_error(const SceneTextError& error);

// The job-file rules of the simulation products (the product table names
// them); each looks at non-empty `lines`.
bool amber_job_passes(const std::vector<std::string>& lines,
                      const std::filesystem::path& job_folder);
bool gromacs_job_passes(const std::vector<std::string>& lines,
                        const std::filesystem::path& job_folder);
bool namd_job_passes(const std::vector<std::string>& lines,
                     const std::filesystem::path& job_folder);

// The rule message of `product` ("Error: Please provide a valid job file as
// per the instructions - " and the product's support link) when its job-file
// rule fails on `job_file_contents`, or nothing when it passes or the
// product has no rule. Relative NAMD paths are taken from `job_folder`.
std::optional<std::string> job_file_rule_failure(std::string_view product,
                                                 const std::vector<std::string>& job_file_contents,
                                                 const std::filesystem::path& job_folder);

}  // namespace quillbarrow::cli
