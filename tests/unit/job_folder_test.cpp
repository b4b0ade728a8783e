/*
 * Tests JobFolder, which answers questions about a job folder from one listing taken when it is
 * built. disk_job_folder applies clear_step_files and the writes to disk, while dry_run_job_folder
 * records them only in its own view. After the same calls, both must answer kind, size and listing
 * queries alike. make_job_folder builds the shared layout of a scene, an old step file, a hidden
 * file, a subfolder and a FIFO.
 */
#include "quillbarrow/files/job_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quillbarrow {
namespace {

namespace fs = std::filesystem;

using test::write_file;

// "path:size" for each file a listing gives.
std::vector<std::string> shown(const std::vector<FolderFile>& files) {
  // The "path:size" form lets one vector comparison check both names and sizes.
  std::vector<std::string> lines;
  for (const FolderFile& file : files) lines.push_back(file.path + ":" + std::to_string(file.size));
  return lines;
}

// A job folder with a scene, an old step file, a hidden file, a subfolder
// and a FIFO.
void make_job_folder(const fs::path& folder) {
  write_file(folder / "scene.vrscene", "scene");
  write_file(folder / "__qb_step3", "old");
  write_file(folder / ".hidden", "h");
  fs::create_directory(folder / "tex");
  write_file(folder / "tex" / "wood.png", "wood");
  // A FIFO is neither a regular file nor a folder, so it shows as OTHER and never appears in a
  // listing.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
}

class JobFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { make_job_folder(dir_.path()); }
  test::TempDir dir_;
};

// The disk folder and the overlay answer alike after the same deletions and
// writes; only the disk folder changes what is on disk.
TEST(JobFolder, TheOverlayAnswersAsTheDiskFolderWillBe) {
  // Both modes run the same calls against the same expectations; only the checks of the disk at
  // the end differ.
  for (bool dry_run : {false, true}) {
    test::TempDir copy;
    make_job_folder(copy.path());
    std::unique_ptr<JobFolder> folder =
        dry_run ? dry_run_job_folder(copy.path()) : disk_job_folder(copy.path());
    // After this call __qb_step3 reads as ABSENT in both modes.
    folder->clear_step_files("scene.vrscene");
    folder->write_replacing(".parsed-info", "{}", "cannot write");
    // write_if_absent returns true when it wrote, and false when the name already exists; then the
    // 5-byte "scene" is kept rather than "no".
    EXPECT_TRUE(folder->write_if_absent("remap.xml", "<x/>", "cannot write"));
    EXPECT_FALSE(folder->write_if_absent("scene.vrscene", "no", "cannot write"));
    folder->write_replacing("__qb_step1", "step one", "cannot write");

    // Only top-level, non-hidden regular files are listed, sorted by path. Sizes come from the
    // writes: "step one" is 8 bytes, "<x/>" is 4 and "scene" is 5.
    EXPECT_EQ(shown(folder->regular_files({.recursive = false, .skip_hidden = true})),
              (std::vector<std::string>{"__qb_step1:8", "remap.xml:4", "scene.vrscene:5"}))
        << dry_run;
    // A recursive listing gives subfolder files by relative path with "/", and includes hidden
    // names such as .parsed-info, 2 bytes for "{}".
    EXPECT_EQ(shown(folder->regular_files({.recursive = true, .skip_hidden = false})),
              (std::vector<std::string>{".hidden:1", ".parsed-info:2", "__qb_step1:8",
                                        "remap.xml:4", "scene.vrscene:5", "tex/wood.png:4"}))
        << dry_run;
    EXPECT_EQ(folder->kind("tex"), EntryKind::FOLDER);
    EXPECT_EQ(folder->kind("remap.xml"), EntryKind::REGULAR_FILE);
    EXPECT_EQ(folder->kind("__qb_step3"), EntryKind::ABSENT);
    EXPECT_EQ(folder->kind("pipe"), EntryKind::OTHER);
    EXPECT_EQ(folder->regular_file_size("tex/wood.png"), 4u);
    // A size is given only for regular files; the FIFO gets nullopt.
    EXPECT_EQ(folder->regular_file_size("pipe"), std::nullopt);

    // A dry run leaves the disk untouched: the old step file stays, and the new files never
    // appear.
    EXPECT_EQ(fs::exists(copy / "__qb_step3"), dry_run) << dry_run;
    EXPECT_EQ(fs::exists(copy / "remap.xml"), !dry_run) << dry_run;
    EXPECT_EQ(fs::exists(copy / "__qb_step1"), !dry_run) << dry_run;
  }
}

// The listing is taken once: what appears on disk afterwards is not seen.
TEST_F(JobFolderTest, TheFolderIsListedOnce) {
  std::unique_ptr<JobFolder> folder = disk_job_folder(dir_.path());
  EXPECT_EQ(folder->kind("late.txt"), EntryKind::ABSENT);
  write_file(dir_ / "late.txt", "late");
  // late.txt is written after the listing was taken, so it still reads ABSENT.
  EXPECT_EQ(folder->kind("late.txt"), EntryKind::ABSENT);
  // The listing shows the layout from construction, without the hidden file, the subfolder or the
  // FIFO.
  EXPECT_EQ(shown(folder->regular_files({.recursive = false, .skip_hidden = true})),
            (std::vector<std::string>{"__qb_step3:3", "scene.vrscene:5"}));
}

TEST_F(JobFolderTest, AMissingFolderHoldsNothing) {
  // A folder that does not exist lists as empty, and clearing it throws nothing.
  std::unique_ptr<JobFolder> folder = disk_job_folder(dir_ / "absent");
  EXPECT_NO_THROW(folder->clear_step_files({}));
  EXPECT_TRUE(folder->regular_files({}).empty());
  EXPECT_EQ(folder->kind("x"), EntryKind::ABSENT);
}

}  // namespace
}  // namespace quillbarrow
