#pragma once
// What each simulation program reads and writes, one table per program, as
// the programs' own documentation lists their options: the file options of
// each GROMACS tool, the file options of pmemd and sander, and the NAMD
// configuration keywords that name input files.

#include <span>
#include <string_view>

namespace quillbarrow::cli {

// What a file option does with its file.
enum class FileRole {
  INPUT,            // read; under its default name when the option is not given
  OPTIONAL_INPUT,   // read only when the option is given
  TOPOLOGY,         // an INPUT whose #include lines name more inputs
  UPDATED_TOPOLOGY, // an OPTIONAL_INPUT topology that the command rewrites in place
  CHECKPOINT,       // an OPTIONAL_INPUT the program does without when it is absent
  READ_OR_WRITTEN,  // when given: read when it is there, else written (grompp -ref)
  LIBRARY,          // an OPTIONAL_INPUT the program also finds in its installation
  OUTPUT,           // written; under its default name when the option is not given
  OPTIONAL_OUTPUT,  // written only when the option is given
};

struct FileOption {
  std::string_view name;         // "-s"
  std::string_view default_name; // GROMACS: without its extension ("topol")
  // GROMACS: the extensions the option takes, its default first,
  // separated by spaces (".tpr"); empty for the other programs.
  std::string_view extensions;
  FileRole role;
};

// The file options of one GROMACS tool (`gmx grompp`); every other option
// takes values, or none (a flag such as -v or -nobackup).
struct GromacsTool {
  std::string_view name;
  std::span<const FileOption> options;
};

// The GROMACS tool named `name` ("mdrun"), or null when the table does not
// know it.
const GromacsTool* gromacs_tool(std::string_view name);

// The GROMACS program ("gmx", "gmx_mpi", "gmx_d", "gmx_mpi_d", with any
// folder before it), or the GROMACS 4 names of grompp and mdrun, which
// are the tool themselves: what `program` names, else nothing.
enum class GromacsProgram { NONE, DRIVER, GROMPP, MDRUN };
GromacsProgram gromacs_program(std::string_view program);

// pmemd and sander (and their builds: pmemd.cuda, pmemd.MPI, sander.MPI,
// ...), with any folder before the name.
bool is_amber_program(std::string_view program);
// The file options of pmemd and sander.
std::span<const FileOption> amber_options();
// Whether the pmemd or sander option `option` takes no value (-O,
// -AllowSmallBox); every other option takes one.
bool amber_flag(std::string_view option);

// namd2, namd3 and their builds, with any folder before the name.
bool is_namd_program(std::string_view program);
// The configuration keywords whose value names an input file, in lower
// case (keywords are read without regard to case).
std::span<const std::string_view> namd_file_keywords();
// The configuration keywords whose value is the base name of files the run
// writes, in lower case: outputname (NAME.coor, NAME.vel, NAME.xsc, and
// NAME.restart.* unless restartname is given) and restartname.
inline constexpr std::string_view NAMD_OUTPUT_NAME = "outputname";
inline constexpr std::string_view NAMD_RESTART_NAME = "restartname";
// The extensions of the coordinates, velocities and cell that a NAMD run
// writes under an output or restart name.
std::span<const std::string_view> namd_output_extensions();
// The keyword that sets the folder later relative names are taken against.
inline constexpr std::string_view NAMD_WORKING_FOLDER = "cwd";

} // namespace quillbarrow::cli
