#pragma once
// The input files that the commands of an Amber, GROMACS or NAMD job file
// name, found by reading the commands' options against each program's
// table, and what cannot be checked, as notes. The disk is reached through
// InputFiles only.

#include "quillbarrow/cli/products.hpp"
#include "quillbarrow/files/file_probe.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quillbarrow::cli {

// What reading a job's inputs asks of the disk. Paths are absolute and
// lexically normal.
class InputFiles {
public:
  virtual ~InputFiles() = default;
  // Whether anything is at `path`.
  virtual bool exists(const std::string& path) = 0;
  // The text of the regular file at `path`.
  struct Text {
    enum class Kind { READ, TOO_LARGE, UNREADABLE } kind;
    std::string text; // when READ
  };
  // Reads it whole when it holds at most `limit` bytes.
  virtual Text read(const std::string& path, std::size_t limit) = 0;
};

// The files on this machine.
class DiskInputFiles final : public InputFiles {
public:
  bool exists(const std::string& path) override { return probe_.exists(path); }
  Text read(const std::string& path, std::size_t limit) override;

private:
  FileProbe probe_;
};

// One input file of the job.
struct JobInput {
  std::string name;        // as the job names it ("md.tpr", "toppar/par.prm")
  std::string folder;      // the folder a relative name is taken against
  std::string file;        // where it is looked for: absolute, lexically normal
  bool unreadable = false; // a topology or configuration there that could not be read
};

struct JobInputs {
  std::vector<JobInput> inputs;   // in the order the job names them, each file once
  std::vector<std::string> notes; // lines for standard error
};

// The largest topology or configuration file read; a larger one is an
// input all the same, but what it names is not checked.
inline constexpr std::size_t INPUT_TEXT_LIMIT = std::size_t{64} << 20;

// The inputs that the commands of `lines` (the job file's lines) name for
// `program`, relative names taken against `job_folder` (a NAMD
// configuration's against its own folder; an #include against the including
// file's folder, then the job folder). A file that an earlier command of the
// job writes is produced there, not an input.
JobInputs read_job_inputs(JobCommands program, const std::vector<std::string>& lines,
                          const std::filesystem::path& job_folder, InputFiles& files);

} // namespace quillbarrow::cli
