/*
 * Holds the file-option tables of the GROMACS tools and of pmemd and sander, Amber's value-less
 * flags, and NAMD's file keywords and output extensions, with lookups that tell which program a
 * command word runs. A row gives the option word, the name used when the option is absent or has
 * no value, its extensions separated by single spaces with the default first, and its role. The
 * tables are constexpr arrays handed out as pointers or spans into static storage.
 */
#include "quillbarrow/cli/submit/sim/program_tables.hpp"

#include <algorithm>
#include <array>

namespace quillbarrow::cli {

namespace {
namespace sim_tables {

using enum FileRole;

// The structure formats GROMACS reads and writes.
constexpr std::string_view STRUCTURE = ".gro .g96 .pdb .brk .ent .esp .tpr";
// An output value with none of these extensions gets the first one appended, so mdrun -c out
// writes out.gro; output lists leave out .tpr, and TRAJECTORY_OUT leaves out .cpt.
constexpr std::string_view STRUCTURE_OUT = ".gro .g96 .pdb .brk .ent .esp";
// A value ending in one of these, in any letter case, is kept as it is: trjconv -f run.XTC stays
// run.XTC, while -f run tries run.xtc, run.trr and so on for a known file and otherwise becomes
// run.xtc.
constexpr std::string_view TRAJECTORY = ".xtc .trr .cpt .gro .g96 .pdb .tng";
constexpr std::string_view TRAJECTORY_OUT = ".xtc .trr .gro .g96 .pdb .tng";

// Rows are tried in this order, so one command's inputs are listed in it. INPUT, TOPOLOGY and
// OUTPUT rows apply even when the option is absent, the rest only when given; READ_OR_WRITTEN
// (-ref) is an input when its file is known, else an output. A bare grompp reads grompp.mdp, conf
// under the first STRUCTURE extension found (else conf.gro) and topol.top with its includes, and
// marks mdout.mdp and topol.tpr produced.
constexpr FileOption GROMPP[] = {
    {"-f", "grompp", ".mdp", INPUT},
    {"-c", "conf", STRUCTURE, INPUT},
    {"-r", "restraint", STRUCTURE, OPTIONAL_INPUT},
    {"-rb", "restraint", STRUCTURE, OPTIONAL_INPUT},
    {"-n", "index", ".ndx", OPTIONAL_INPUT},
    {"-p", "topol", ".top", TOPOLOGY},
    {"-t", "traj", ".trr .cpt .tng", OPTIONAL_INPUT},
    {"-e", "ener", ".edr", OPTIONAL_INPUT},
    {"-qmi", "topol-qmmm", ".inp", OPTIONAL_INPUT},
    {"-ref", "rotref", ".trr .cpt .tng", READ_OR_WRITTEN},
    {"-po", "mdout", ".mdp", OUTPUT},
    {"-pp", "processed", ".top", OPTIONAL_OUTPUT},
    {"-o", "topol", ".tpr", OUTPUT},
    {"-imd", "imdgroup", ".gro", OPTIONAL_OUTPUT},
};

constexpr FileOption MDRUN[] = {
    {"-s", "topol", ".tpr", INPUT},
    {"-cpi", "state", ".cpt", CHECKPOINT},
    {"-table", "table", ".xvg", OPTIONAL_INPUT},
    {"-tablep", "tablep", ".xvg", OPTIONAL_INPUT},
    {"-tableb", "table", ".xvg", OPTIONAL_INPUT},
    {"-rerun", "rerun", TRAJECTORY, OPTIONAL_INPUT},
    {"-ei", "sam", ".edi", OPTIONAL_INPUT},
    {"-awh", "awhinit", ".xvg", OPTIONAL_INPUT},
    {"-membed", "membed", ".dat", OPTIONAL_INPUT},
    {"-mp", "membed", ".top", OPTIONAL_INPUT},
    {"-mn", "membed", ".ndx", OPTIONAL_INPUT},
    {"-o", "traj", ".trr .cpt .tng", OUTPUT},
    // -x and -cpo are listed as optional outputs, but mdrun writes them under
    // their default names (NAME.xtc, NAME.cpt with -deffnm) all the same,
    // and a later grompp -t or mdrun -cpi reads them.
    {"-x", "traj_comp", ".xtc .tng", OUTPUT},
    {"-cpo", "state", ".cpt", OUTPUT},
    {"-c", "confout", STRUCTURE_OUT, OUTPUT},
    {"-e", "ener", ".edr", OUTPUT},
    {"-g", "md", ".log", OUTPUT},
    {"-dhdl", "dhdl", ".xvg", OPTIONAL_OUTPUT},
    {"-field", "field", ".xvg", OPTIONAL_OUTPUT},
    {"-tpi", "tpi", ".xvg", OPTIONAL_OUTPUT},
    {"-tpid", "tpidist", ".xvg", OPTIONAL_OUTPUT},
    {"-eo", "edsam", ".xvg", OPTIONAL_OUTPUT},
    {"-px", "pullx", ".xvg", OPTIONAL_OUTPUT},
    {"-pf", "pullf", ".xvg", OPTIONAL_OUTPUT},
    {"-ro", "rotation", ".xvg", OPTIONAL_OUTPUT},
    {"-ra", "rotangles", ".log", OPTIONAL_OUTPUT},
    {"-rs", "rotslabs", ".log", OPTIONAL_OUTPUT},
    {"-rt", "rottorque", ".log", OPTIONAL_OUTPUT},
    {"-mtx", "nm", ".mtx", OPTIONAL_OUTPUT},
    {"-if", "imdforces", ".xvg", OPTIONAL_OUTPUT},
    {"-swap", "swapions", ".xvg", OPTIONAL_OUTPUT},
};

// Its -p topol.top is an OUTPUT, so a later grompp finds its default topol.top produced and
// neither lists it nor follows its includes.
constexpr FileOption PDB2GMX[] = {
    {"-f", "protein", ".pdb .gro .g96 .brk .ent .esp .tpr", INPUT},
    {"-o", "conf", STRUCTURE_OUT, OUTPUT},
    {"-p", "topol", ".top", OUTPUT},
    {"-i", "posre", ".itp", OUTPUT},
    {"-n", "index", ".ndx", OPTIONAL_OUTPUT},
    {"-q", "clean", ".pdb .gro .g96 .brk .ent .esp", OPTIONAL_OUTPUT},
};

constexpr FileOption EDITCONF[] = {
    {"-f", "conf", STRUCTURE, INPUT},           {"-n", "index", ".ndx", OPTIONAL_INPUT},
    {"-bf", "bfact", ".dat", OPTIONAL_INPUT},   {"-o", "out", STRUCTURE_OUT, OPTIONAL_OUTPUT},
    {"-mead", "mead", ".pqr", OPTIONAL_OUTPUT},
};

// -cs is a LIBRARY row: used only when given, and noted instead of listed when nothing is at it in
// the job folder. -p is an UPDATED_TOPOLOGY: used only when given, then taken as an input whose
// includes are followed.
constexpr FileOption SOLVATE[] = {
    {"-cp", "protein", STRUCTURE, OPTIONAL_INPUT},
    {"-cs", "spc216", STRUCTURE, LIBRARY},
    {"-p", "topol", ".top", UPDATED_TOPOLOGY},
    {"-o", "out", STRUCTURE_OUT, OUTPUT},
};

constexpr FileOption GENION[] = {
    {"-s", "topol", ".tpr", INPUT},
    {"-n", "index", ".ndx", OPTIONAL_INPUT},
    {"-p", "topol", ".top", UPDATED_TOPOLOGY},
    {"-o", "out", STRUCTURE_OUT, OUTPUT},
};

// -n and -o share index.ndx, but outputs are marked produced only after the whole command, so
// make_ndx -n index.ndx still lists index.ndx as an input.
constexpr FileOption MAKE_NDX[] = {
    {"-f", "conf", STRUCTURE, OPTIONAL_INPUT},
    {"-n", "index", ".ndx", OPTIONAL_INPUT},
    {"-o", "index", ".ndx", OUTPUT},
};

constexpr FileOption ENERGY[] = {
    {"-f", "ener", ".edr", INPUT},
    {"-f2", "ener", ".edr", OPTIONAL_INPUT},
    {"-s", "topol", ".tpr", OPTIONAL_INPUT},
    {"-o", "energy", ".xvg", OUTPUT},
    {"-viol", "violaver", ".xvg", OPTIONAL_OUTPUT},
    {"-pairs", "pairs", ".xvg", OPTIONAL_OUTPUT},
    {"-corr", "enecorr", ".xvg", OPTIONAL_OUTPUT},
    {"-vis", "visco", ".xvg", OPTIONAL_OUTPUT},
    {"-evisco", "evisco", ".xvg", OPTIONAL_OUTPUT},
    {"-eviscoi", "eviscoi", ".xvg", OPTIONAL_OUTPUT},
    {"-ravg", "runavgdf", ".xvg", OPTIONAL_OUTPUT},
    {"-odh", "dhdl", ".xvg", OPTIONAL_OUTPUT},
};

constexpr FileOption TRJCONV[] = {
    {"-f", "traj", TRAJECTORY, INPUT},
    {"-s", "topol", ".tpr .gro .g96 .pdb .brk .ent", OPTIONAL_INPUT},
    {"-n", "index", ".ndx", OPTIONAL_INPUT},
    {"-fr", "frames", ".ndx", OPTIONAL_INPUT},
    {"-sub", "cluster", ".ndx", OPTIONAL_INPUT},
    {"-drop", "drop", ".xvg", OPTIONAL_INPUT},
    {"-o", "trajout", TRAJECTORY_OUT, OUTPUT},
};

// A file option takes every following non-option word, so trjcat -f a.xtc b.xtc lists both files.
constexpr FileOption TRJCAT[] = {
    {"-f", "traj", TRAJECTORY, INPUT},
    {"-n", "index", ".ndx", OPTIONAL_INPUT},
    {"-demux", "remd", ".xvg", OPTIONAL_INPUT},
    {"-o", "trajout", TRAJECTORY_OUT, OUTPUT},
};

constexpr FileOption ENECONV[] = {
    {"-f", "ener", ".edr", INPUT},
    {"-o", "fixed", ".edr", OUTPUT},
};

constexpr FileOption CONVERT_TPR[] = {
    {"-s", "topol", ".tpr", INPUT},
    {"-n", "index", ".ndx", OPTIONAL_INPUT},
    {"-o", "tprout", ".tpr", OUTPUT},
};

constexpr FileOption INSERT_MOLECULES[] = {
    {"-f", "protein", STRUCTURE, OPTIONAL_INPUT}, {"-ci", "insert", STRUCTURE, INPUT},
    {"-ip", "positions", ".dat", OPTIONAL_INPUT}, {"-n", "index", ".ndx", OPTIONAL_INPUT},
    {"-o", "out", STRUCTURE_OUT, OUTPUT},
};

// Every row is optional, so a bare gmx check names no input and produces nothing.
constexpr FileOption CHECK[] = {
    {"-f", "traj", TRAJECTORY, OPTIONAL_INPUT},
    {"-f2", "traj", TRAJECTORY, OPTIONAL_INPUT},
    {"-s1", "top1", ".tpr", OPTIONAL_INPUT},
    {"-s2", "top2", ".tpr", OPTIONAL_INPUT},
    {"-c", "topol", ".tpr .gro .g96 .pdb .brk .ent", OPTIONAL_INPUT},
    {"-e", "ener", ".edr", OPTIONAL_INPUT},
    {"-e2", "ener2", ".edr", OPTIONAL_INPUT},
    {"-n", "index", ".ndx", OPTIONAL_INPUT},
    {"-m", "doc", ".tex", OPTIONAL_OUTPUT},
};

// gromacs_tool matches the exact word after the gmx driver, or grompp or mdrun for a stand-alone
// program; a tool missing here, such as gmx trjorder, leaves a note instead of inputs.
constexpr GromacsTool GROMACS_TOOLS[] = {
    {"grompp", GROMPP},
    {"mdrun", MDRUN},
    {"pdb2gmx", PDB2GMX},
    {"editconf", EDITCONF},
    {"solvate", SOLVATE},
    {"genion", GENION},
    {"make_ndx", MAKE_NDX},
    {"energy", ENERGY},
    {"trjconv", TRJCONV},
    {"trjcat", TRJCAT},
    {"eneconv", ENECONV},
    {"convert-tpr", CONVERT_TPR},
    {"insert-molecules", INSERT_MOLECULES},
    {"check", CHECK},
};

// The file options of pmemd and sander (each reads the options it knows
// and stops at any other), with the names they use when the option is not
// given. -z and -t are the older spellings of -ref and -x.
constexpr FileOption AMBER[] = {
    {"-i", "mdin", "", INPUT},
    {"-p", "prmtop", "", INPUT},
    {"-c", "inpcrd", "", INPUT},
    {"-ref", "refc", "", OPTIONAL_INPUT},
    {"-z", "refc", "", OPTIONAL_INPUT},
    {"-y", "inptraj", "", OPTIONAL_INPUT},
    {"-mtmd", "mtmd", "", OPTIONAL_INPUT},
    {"-idip", "inpdip", "", OPTIONAL_INPUT},
    {"-cpin", "cpin", "", OPTIONAL_INPUT},
    {"-cein", "cein", "", OPTIONAL_INPUT},
    {"-cpein", "cpein", "", OPTIONAL_INPUT},
    {"-evbin", "evbin", "", OPTIONAL_INPUT},
    {"-remd-file", "remd-file", "", OPTIONAL_INPUT},
    {"-o", "mdout", "", OUTPUT},
    {"-r", "restrt", "", OUTPUT},
    {"-inf", "mdinfo", "", OUTPUT},
    {"-x", "mdcrd", "", OPTIONAL_OUTPUT},
    {"-t", "mdcrd", "", OPTIONAL_OUTPUT},
    {"-v", "mdvel", "", OPTIONAL_OUTPUT},
    {"-frc", "mdfrc", "", OPTIONAL_OUTPUT},
    {"-e", "mden", "", OPTIONAL_OUTPUT},
    {"-l", "logfile", "", OPTIONAL_OUTPUT},
    {"-cpout", "cpout", "", OPTIONAL_OUTPUT},
    {"-cprestrt", "cprestrt", "", OPTIONAL_OUTPUT},
    {"-cph-data", "cph-data", "", OPTIONAL_OUTPUT},
    {"-ceout", "ceout", "", OPTIONAL_OUTPUT},
    {"-cerestrt", "cerestrt", "", OPTIONAL_OUTPUT},
    {"-cpeout", "cpeout", "", OPTIONAL_OUTPUT},
    {"-cperestrt", "cperestrt", "", OPTIONAL_OUTPUT},
    {"-rdip", "rstdip", "", OPTIONAL_OUTPUT},
    {"-mdip", "mddip", "", OPTIONAL_OUTPUT},
    {"-evbout", "evbout", "", OPTIONAL_OUTPUT},
    {"-amd", "amd.log", "", OPTIONAL_OUTPUT},
    {"-gamd", "gamd.log", "", OPTIONAL_OUTPUT},
    {"-scaledMD", "scaledMD.log", "", OPTIONAL_OUTPUT},
    {"-remlog", "rem.log", "", OPTIONAL_OUTPUT},
    {"-remtype", "rem.type", "", OPTIONAL_OUTPUT},
};

// The options of pmemd and sander that take no value.
constexpr std::array<std::string_view, 13> AMBER_FLAGS = {
    "-O",   "-A",      "-V",   "--version",         "-help", "--help",        "-H",
    "-cns", "-mpedbg", "-dbx", "-ng-nonsequential", "-gdb",  "-AllowSmallBox"};

// The configuration's keyword is lowered with ascii_lower before the search, so entries must be
// lower case: extendedSystem matches extendedsystem. Each value is an input found in the
// configuration's folder, as moved by a working-folder keyword, unless an earlier job line
// produced it.
constexpr std::array<std::string_view, 19> NAMD_FILE_KEYWORDS = {
    "structure",     "coordinates",    "parameters",   "bincoordinates", "binvelocities",
    "velocities",    "extendedsystem", "consref",      "conskfile",      "fixedatomsfile",
    "consforcefile", "extrabondsfile", "parmfile",     "ambercoor",      "grotopfile",
    "grocoorfile",   "colvarsconfig",  "colvarsinput", "alchfile"};

// These are appended to the output and restart name bases: with output name eq and no restart
// name, eq.coor, eq.vel, eq.xsc and eq.restart.coor, eq.restart.vel, eq.restart.xsc are marked
// produced for later job lines.
constexpr std::array<std::string_view, 3> NAMD_OUTPUT_EXTENSIONS = {".coor", ".vel", ".xsc"};

// The name after the last "/".
std::string_view base_name(std::string_view program) {
  // Only '/' separates: /opt/gromacs/bin/gmx_mpi gives gmx_mpi, while a trailing '/' gives an
  // empty name that matches no program.
  const std::size_t slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

// `name` is `stem` or `stem` followed by `mark` and more ("pmemd.cuda").
bool named_or_built(std::string_view name, std::string_view stem, char mark) {
  // At least one character must follow the mark: pmemd.cuda and gmx_mpi match, while pmemd., gmx_
  // and pmemdx do not.
  return name == stem ||
         (name.starts_with(stem) && name.size() > stem.size() + 1 && name[stem.size()] == mark);
}

} // namespace sim_tables
} // namespace

// This is a linear search for an exact name. The pointer is into the static table, and nullptr
// means the tool has no table.
const GromacsTool* gromacs_tool(std::string_view name) {
  const auto* tool =
      std::find_if(std::begin(sim_tables::GROMACS_TOOLS), std::end(sim_tables::GROMACS_TOOLS),
                   [name](const GromacsTool& entry) { return entry.name == name; });
  return tool == std::end(sim_tables::GROMACS_TOOLS) ? nullptr : tool;
}

// Each of the three accepts a '_' suffix only, so mdrun_mpi is MDRUN and gmx_d is the DRIVER, but
// gmx.d is NONE.
GromacsProgram gromacs_program(std::string_view program) {
  const std::string_view name = sim_tables::base_name(program);
  if (sim_tables::named_or_built(name, "gmx", '_')) return GromacsProgram::DRIVER;
  if (sim_tables::named_or_built(name, "grompp", '_')) return GromacsProgram::GROMPP;
  if (sim_tables::named_or_built(name, "mdrun", '_')) return GromacsProgram::MDRUN;
  return GromacsProgram::NONE;
}

bool is_amber_program(std::string_view program) {
  const std::string_view name = sim_tables::base_name(program);
  return sim_tables::named_or_built(name, "pmemd", '.') ||
         sim_tables::named_or_built(name, "sander", '.');
}

std::span<const FileOption> amber_options() { return sim_tables::AMBER; }

// A word found here takes no value. read_amber gives any other option word the next word as its
// value, so in -O -i md.in, -O is skipped and -i gets md.in.
bool amber_flag(std::string_view option) {
  return std::find(sim_tables::AMBER_FLAGS.begin(), sim_tables::AMBER_FLAGS.end(), option) !=
         sim_tables::AMBER_FLAGS.end();
}

// Both '.' and '_' are accepted after namd2 or namd3; a bare namd does not match.
bool is_namd_program(std::string_view program) {
  const std::string_view name = sim_tables::base_name(program);
  return sim_tables::named_or_built(name, "namd2", '.') ||
         sim_tables::named_or_built(name, "namd3", '.') ||
         sim_tables::named_or_built(name, "namd2", '_') ||
         sim_tables::named_or_built(name, "namd3", '_');
}

std::span<const std::string_view> namd_file_keywords() { return sim_tables::NAMD_FILE_KEYWORDS; }

std::span<const std::string_view> namd_output_extensions() {
  return sim_tables::NAMD_OUTPUT_EXTENSIONS;
}

} // namespace quillbarrow::cli
