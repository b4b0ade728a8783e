/*
 * Tests shell_commands and read_job_inputs. shell_commands splits a job-file line into the word
 * lists of its commands. read_job_inputs follows each program's options, and the files those name
 * or include, to list the inputs a job reads, plus notes for names it cannot check. FileTable
 * implements the InputFiles interface from an in-memory map, so each case declares its files as a
 * table. DiskInputFiles is checked separately against a real folder.
 */
#include "quillbarrow/cli/submit/sim/job_inputs.hpp"
#include "quillbarrow/cli/submit/sim/shell_words.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillbarrow::cli {
namespace {

using Lines = std::vector<std::string>;

// The files of a job as a table: absolute path and text; a text of "HUGE"
// stands for a file larger than any limit.
class FileTable final : public InputFiles {
public:
  // Holds absolute paths mapped to file text, as the cases build them.
  explicit FileTable(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  bool exists(const std::string& path) override { return files_.contains(path); }
  // The limit is ignored here. at() throws for a path the table lacks, which would fail the case,
  // and "HUGE" gives TOO_LARGE with no text.
  Text read(const std::string& path, std::size_t /*limit*/) override {
    const std::string& text = files_.at(path);
    if (text == "HUGE") return {Text::Kind::TOO_LARGE, {}};
    return {Text::Kind::READ, text};
  }

private:
  std::map<std::string, std::string> files_;
};

// Each input as "name", or "name=file" when it is not the job folder's.
Lines shown(const JobInputs& inputs) {
  // An input prints as its bare name when its file is /job/<name>, otherwise as name=file, as in
  // "posre.itp=/job/itp/posre.itp" for a name found under itp/.
  Lines lines;
  for (const JobInput& input : inputs.inputs)
    lines.push_back(input.file == "/job/" + input.name ? input.name
                                                       : input.name + "=" + input.file);
  return lines;
}

TEST(ShellCommands, SplitsAsAShellWithPlainQuoting) {
  // Double quotes keep a backslash-escaped quote but leave "\n" as a backslash and an n; single
  // quotes are literal. A backslash escapes a space, and empty quotes make empty words. |, ;, &&,
  // || and & separate commands. Redirections and their targets are dropped, but a "2" before a
  // spaced ">" stays a word. # starts a comment only at a word's start. $(...) and ${...} stay
  // verbatim.
  const std::vector<std::pair<std::string, std::vector<Lines>>> cases = {
      {"gmx mdrun -s md.tpr", {{"gmx", "mdrun", "-s", "md.tpr"}}},
      {R"(a "b c" 'd "e"' f\ g "h\"i\n")", {{"a", "b c", "d \"e\"", "f g", "h\"i\\n"}}},
      {"a ''  \"\"", {{"a", "", ""}}},
      {"echo 13 | gmx genion -s i.tpr; b && c || d & e",
       {{"echo", "13"}, {"gmx", "genion", "-s", "i.tpr"}, {"b"}, {"c"}, {"d"}, {"e"}}},
      {"a > out.log 2>err.log < in.txt b 2>&1 c &> all.log", {{"a", "b", "c"}}},
      {"a 2 > x # comment 'b", {{"a", "2"}}},
      {"a#b $(c) ${d}", {{"a#b", "$(c)", "${d}"}}},
      {"", {}},
  };
  for (const auto& [line, commands] : cases)
    EXPECT_EQ(shell_commands(line), commands) << line;
}

TEST(JobInputs, NamesTheInputsEachProgramReads) {
  // The include lines vary the spacing around "#", name a missing file, sit inside #ifdef, and
  // loop back through loop.itp.
  const std::string topology = "#include \"amber99sb.ff/forcefield.itp\"\n"
                               "  #  include \"itp/mol.itp\"\n"
                               "#include \"gone.itp\"\n"
                               "#ifdef POSRES\n#include \"posre_absent.itp\"\n#endif\n"
                               "#include \"loop.itp\"\n";
  // The keywords vary in case, use "=" or not, carry a trailing comment or a \r\n ending, and
  // include a commented-out line, a variable and a bracketed command.
  const std::string namd_configuration = "structure   sys.psf\n"
                                         "Coordinates = sys.pdb\n"
                                         "PARAMETERS  ../toppar/par.prm   # CHARMM\n"
                                         "parameters par2.prm\r\n"
                                         "# structure commented.psf\n"
                                         "bincoordinates $inputname.coor\n"
                                         "extendedSystem [format %s.xsc $x]\n"
                                         "temperature 300\n"
                                         "outputName out\n";
  // inputs lists names in the order they are first read, once each; notes lists the messages in
  // the order they arise.
  struct Case {
    const char* what;
    JobCommands program;
    Lines lines;
    std::map<std::string, std::string> files; // relative to /job, or absolute
    Lines inputs;
    Lines notes;
  };
  // A file an earlier line writes is no input later: pdb2gmx writes conf.gro, so editconf's -f
  // conf.gro is not listed. A bare name gets its option's extension, choosing one that exists: -c
  // start becomes start.pdb and -cpi run becomes run.cpt. An Amber line without -i or -c gets the
  // defaults "mdin" and "inpcrd". NAMD names resolve against the configuration's folder, or
  // against its cwd when one is set.
  const std::vector<Case> cases = {
      {"GROMACS: given options, the rest taking values",
       JobCommands::GROMACS,
       {"gmx grompp -f md.mdp -c conf.gro -p topol.top -o md.tpr -maxwarn 1 -v",
        "gmx mdrun -s other.tpr -nt 8 -nsteps 100 -pin on -v -cpo out.cpt"},
       {{"md.mdp", ""}, {"topol.top", ""}},
       {"md.mdp", "conf.gro", "topol.top", "other.tpr"},
       {}},
      {"GROMACS: a later line reads what an earlier one writes",
       JobCommands::GROMACS,
       {"gmx pdb2gmx -f prot.pdb -water tip3p -ff amber99sb",
        "gmx editconf -f conf.gro -o box.gro -c -d 1.0 -bt cubic -box 3 3 3",
        "gmx solvate -cp box.gro -cs spc216.gro -p topol.top -o solv.gro",
        "gmx grompp -f ions.mdp -c solv.gro -p topol.top -o ions.tpr",
        "echo SOL | gmx genion -s ions.tpr -o ions.gro -p topol.top -pname NA -neutral",
        "gmx grompp -f md.mdp -c ions.gro -r ions.gro -p topol.top", "gmx mdrun -v -deffnm topol"},
       {{"prot.pdb", ""}, {"ions.mdp", ""}},
       {"prot.pdb", "ions.mdp", "md.mdp"},
       {"Note: spc216.gro (-cs of gmx solvate on line 3) is not in the job folder; it is taken "
        "as a file of the program's installation."}},
      {"GROMACS: -deffnm and names without their extension",
       JobCommands::GROMACS,
       {"gmx_mpi mdrun -deffnm md -cpi", "gmx_d mdrun -s run -cpi run -rerun traj",
        "mdrun_mpi -deffnm gone -cpi gone.cpt", "grompp -f prod -c start -p top"},
       {{"md.tpr", ""},
        {"run.tpr", ""},
        {"run.cpt", ""},
        {"traj.trr", ""},
        {"start.pdb", ""},
        {"top.top", ""}},
       {"md.tpr", "run.tpr", "run.cpt", "traj.trr", "gone.tpr", "prod.mdp", "start.pdb", "top.top"},
       {"Note: the checkpoint md.cpt (-cpi of gmx_mpi mdrun on line 1) is not there; the run "
        "starts afresh without it.",
        "Note: the checkpoint gone.cpt (-cpi of mdrun_mpi on line 3) is not there; the run "
        "starts afresh without it."}},
      {"GROMACS: a topology's includes, once each, loops and library files",
       JobCommands::GROMACS,
       {"gmx grompp -f md.mdp -c conf.gro -p topol.top"},
       {{"md.mdp", ""},
        {"conf.gro", ""},
        {"topol.top", topology},
        {"itp/mol.itp", "#include \"posre.itp\"\n#include \"../loop.itp\"\n"},
        {"itp/posre.itp", ""},
        {"loop.itp", "#include \"topol.top\"\n#include \"loop.itp\"\n"}},
       {"md.mdp", "conf.gro", "topol.top", "itp/mol.itp", "gone.itp", "loop.itp",
        "posre.itp=/job/itp/posre.itp"},
       {"Note: amber99sb.ff/forcefield.itp (#include in topol.top) is not in the job folder; it "
        "is taken as a file of the program's installation.",
        "Note: posre_absent.itp (#include in topol.top, inside #ifdef or #ifndef) is not there; "
        "it is read only when its condition holds."}},
      {"GROMACS: a force field kept in the job folder is followed",
       JobCommands::GROMACS,
       {"gmx grompp -f md.mdp -c conf.gro -p topol.top"},
       {{"topol.top", "#include \"my.ff/forcefield.itp\"\n"},
        {"my.ff/forcefield.itp", "#include \"ffbonded.itp\"\n"}},
       {"md.mdp", "conf.gro", "topol.top", "my.ff/forcefield.itp",
        "ffbonded.itp=/job/my.ff/ffbonded.itp"},
       {}},
      {"GROMACS: grompp -qmi, and -ref read when it is there, else written",
       JobCommands::GROMACS,
       {"gmx grompp -f md.mdp -c conf.gro -p topol.top -qmi qm.inp -ref rot.trr -o md.tpr",
        "gmx grompp -f md.mdp -c conf.gro -p topol.top -ref old.trr -o md2.tpr",
        "gmx mdrun -s md.tpr -rerun rot.trr"},
       {{"old.trr", ""}},
       {"md.mdp", "conf.gro", "topol.top", "qm.inp", "old.trr"},
       {}},
      {"GROMACS: trjcat and eneconv, output formats, an extension in capitals",
       JobCommands::GROMACS,
       {"gmx trjconv -f traj.xtc -o whole.cpt", "gmx trjcat -f whole.cpt part2 -o all -cat",
        "gmx eneconv -f a.edr b -o all", "gmx energy -f all", "gmx mdrun -s MD.TPR -v"},
       {},
       {"traj.xtc", "whole.cpt", "part2.xtc", "a.edr", "b.edr", "MD.TPR"},
       {}},
      {"GROMACS: quoted names, variables, unknown tools, -multidir, a huge topology",
       JobCommands::GROMACS,
       {R"(gmx grompp -f "my run.mdp" -c 'conf 1.gro' -p top\ ol.top -o a.tpr && echo ok > log)",
        "gmx mdrun -deffnm $NAME", "gmx mdrun -s \"$(ls *.tpr)\"", "gmx rms -s a.tpr",
        "gmx -quiet mdrun -multidir r1 r2 -s x.tpr", "gmx grompp -f a.mdp -c a.gro -p huge.top"},
       {{"top ol.top", ""}, {"huge.top", "HUGE"}},
       {"my run.mdp", "conf 1.gro", "top ol.top", "a.mdp", "a.gro", "huge.top"},
       {"Note: $NAME (-deffnm of gmx mdrun on line 2) holds a variable or a command and is not "
        "checked.",
        "Note: $(ls *.tpr) (-s of gmx mdrun on line 3) holds a variable or a command and is not "
        "checked.",
        "Note: gmx rms on line 4 is not a command this tool knows; its files are not checked.",
        "Note: the inputs of gmx mdrun on line 5 are not checked: it runs in each of its "
        "-multidir folders.",
        "Note: huge.top is larger than 64 MiB; the files it names are not checked."}},
      {"Amber: a chain, an MPI prefix, defaults and an absolute path",
       JobCommands::AMBER,
       {"pmemd.cuda -O -i eq.in -p sys.prmtop -c min.rst7 -r eq.rst7 -ref min.rst7",
        "mpirun -np 4 pmemd.MPI -O -i md.in -p sys.prmtop -c eq.rst7 -o md.out -r md.rst7 -x md.nc",
        "sander -O -p /data/shared/sys.prmtop -y md.nc", "sander.MPI -ng 2 -groupfile groups.txt"},
       {},
       {"eq.in", "sys.prmtop", "min.rst7", "md.in", "mdin",
        "/data/shared/sys.prmtop=/data/shared/sys.prmtop", "inpcrd", "groups.txt"},
       {"Note: the inputs of sander.MPI on line 4 are not checked: its groupfile names them, one "
        "group a line."}},
      {"Amber: flags that take no value, -idip and the older spellings -z and -t",
       JobCommands::AMBER,
       {"sander -O -cns -i md.in -p sys.prmtop -c eq.rst7 -idip dip.in -z ref.rst7 -t md.crd "
        "-r md.rst7",
        "pmemd -O -AllowSmallBox -V -i md2.in -p sys.prmtop -c md.rst7 -y md.crd -o md2.out"},
       {},
       {"md.in", "sys.prmtop", "eq.rst7", "ref.rst7", "dip.in", "md2.in"},
       {}},
      {"NAMD: the configuration's file keywords, against its folder",
       JobCommands::NAMD,
       {"run/conf.namd"},
       {{"run/conf.namd", namd_configuration}},
       {"run/conf.namd", "sys.psf=/job/run/sys.psf", "sys.pdb=/job/run/sys.pdb",
        "../toppar/par.prm=/job/toppar/par.prm", "par2.prm=/job/run/par2.prm"},
       {"Note: $inputname.coor (bincoordinates in run/conf.namd) holds a variable or a command "
        "and is not checked.",
        "Note: [format %s.xsc $x] (extendedSystem in run/conf.namd) holds a variable or a "
        "command and is not checked."}},
      {"NAMD: what an earlier run writes, cwd, and more file keywords",
       JobCommands::NAMD,
       {"eq.namd", "namd3 +p4 prod.namd"},
       {{"eq.namd", "structure sys.psf\ncoordinates sys.pdb\nextraBondsFile extra.txt\n"
                    "outputName out/eq\n"},
        {"prod.namd", "cwd run\nstructure ../sys.psf\nbincoordinates ../out/eq.coor\n"
                      "binvelocities ../out/eq.restart.vel\nextendedSystem ../out/eq.xsc\n"
                      "grotopfile topol.top\nrestartName prod\n"}},
       {"eq.namd", "sys.psf", "sys.pdb", "extra.txt", "prod.namd", "topol.top=/job/run/topol.top"},
       {}},
      {"NAMD: a command line naming the configuration",
       JobCommands::NAMD,
       {"namd3 +p8 +devices 0 conf.namd > out.log"},
       {{"conf.namd", "structure = a.psf\n"}},
       {"conf.namd", "a.psf"},
       {}},
  };
  // Each case builds its own table, so files from one case never leak into the next.
  for (const Case& c : cases) {
    std::map<std::string, std::string> files;
    // Relative keys get the "/job/" prefix to match the job folder "/job" passed below; absolute
    // keys stay as they are.
    for (const auto& [path, text] : c.files)
      files[path.starts_with('/') ? path : "/job/" + path] = text;
    FileTable table(files);
    const JobInputs inputs = read_job_inputs(c.program, c.lines, "/job", table);
    EXPECT_EQ(shown(inputs), c.inputs) << c.what;
    EXPECT_EQ(inputs.notes, c.notes) << c.what;
  }
}

// The 10-byte file reads whole with limit 10 but is TOO_LARGE with limit 9, so the limit is the
// largest size accepted. A folder reads as UNREADABLE.
TEST(JobInputs, ReadsTheDiskWithinItsLimit) {
  test::TempDir dir;
  test::write_file(dir / "topol.top", "0123456789");
  DiskInputFiles disk;
  EXPECT_TRUE(disk.exists((dir / "topol.top").string()));
  EXPECT_FALSE(disk.exists((dir / "gone.top").string()));
  const auto whole = disk.read((dir / "topol.top").string(), 10);
  EXPECT_EQ(whole.kind, InputFiles::Text::Kind::READ);
  EXPECT_EQ(whole.text, "0123456789");
  EXPECT_EQ(disk.read((dir / "topol.top").string(), 9).kind, InputFiles::Text::Kind::TOO_LARGE);
  EXPECT_EQ(disk.read(dir.path().string(), 10).kind, InputFiles::Text::Kind::UNREADABLE);
}

} // namespace
} // namespace quillbarrow::cli
