/*
 * Tests look_at, folder_write_error and the write checks of the job folders. The first test builds
 * one entry of each kind in a temporary folder and checks how each is classified: a link to a
 * folder counts as a folder, while a dangling link counts as absent with its dangling_link flag
 * set. The other tests run inside test::run_unprivileged, so that permission bits apply, and check
 * both the error numbers returned and that the checks leave the folders empty.
 */
#include "quillbarrow/files/disk_entry.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "quillbarrow/files/job_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace quillbarrow {
namespace {

namespace fs = std::filesystem;

TEST(DiskEntry, EachKindOfEntryIsToldApart) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  fs::create_directory(dir / "folder");
  // Mode 0600 lets only the owner read and write the FIFO.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket").string();
  // sun_path is a fixed-size array that must also hold the terminating null byte, hence strictly
  // less.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding creates the socket entry at socket_path, which look_at must see as SOCKET.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // "gone" is never created, so this link dangles.
  fs::create_symlink(dir / "gone", dir / "dangling");
  fs::create_symlink(dir / "folder", dir / "linked");

  struct Case {
    fs::path path;
    DiskEntryKind kind;
    bool dangling_link;
  };
  for (const Case& c : {Case{dir / "file", DiskEntryKind::REGULAR_FILE, false},
                        Case{dir / "folder", DiskEntryKind::FOLDER, false},
                        Case{dir / "linked", DiskEntryKind::FOLDER, false},
                        Case{dir / "fifo", DiskEntryKind::FIFO, false},
                        Case{dir / "socket", DiskEntryKind::SOCKET, false},
                        Case{"/dev/null", DiskEntryKind::DEVICE, false},
                        Case{dir / "absent", DiskEntryKind::ABSENT, false},
                        Case{dir / "dangling", DiskEntryKind::ABSENT, true}}) {
    const DiskEntry entry = look_at(c.path);
    EXPECT_EQ(entry.kind, c.kind) << c.path;
    EXPECT_EQ(entry.dangling_link, c.dangling_link) << c.path;
  }
  // A regular file cannot hold entries, so the lookup fails with ENOTDIR and the entry is
  // UNREACHABLE.
  const DiskEntry below_a_file = look_at(dir / "file" / "x");
  EXPECT_EQ(below_a_file.kind, DiskEntryKind::UNREACHABLE);
  EXPECT_EQ(below_a_file.error, ENOTDIR);
  ::close(sock);
}

// A folder the user may not write in refuses both checks, and neither
// leaves anything behind; a writable one takes both.
TEST(DiskEntry, FolderWriteErrorOfAWritableAndAReadOnlyFolder) {
  test::TempDir dir;
  fs::create_directory(dir / "open");
  fs::create_directory(dir / "closed");
  // The test passes only if run_unprivileged returns true for this check.
  EXPECT_TRUE(test::run_unprivileged(dir.path(), [&] {
    ::chmod((dir / "closed").c_str(), 0555);
    bool ok = true;
    // Each folder is checked with probe off and on, and both must give the same answer.
    for (bool probe : {false, true}) {
      ok = ok && folder_write_error(dir / "open", probe) == 0;
      ok = ok && folder_write_error(dir / "closed", probe) == EACCES;
      ok = ok && folder_write_error(dir / "absent", probe) == ENOENT;
    }
    // Empty folders afterwards show that no probe file was left behind, even by the successful
    // checks.
    return ok && fs::is_empty(dir / "open") && fs::is_empty(dir / "closed");
  }));
}

// The job folder answers with the check its kind of run faces.
TEST(DiskEntry, TheJobFolderAndItsOverlayReportAFolderThatCannotBeWritten) {
  test::TempDir dir;
  fs::create_directory(dir / "job");
  EXPECT_TRUE(test::run_unprivileged(dir.path(), [&] {
    // Both kinds of job folder report 0 while the folder is writable.
    bool ok = disk_job_folder(dir / "job")->write_error() == 0 &&
              dry_run_job_folder(dir / "job")->write_error() == 0;
    ::chmod((dir / "job").c_str(), 0555);
    // After the chmod both report EACCES, and the folder is still empty, so neither check left a
    // file.
    return ok && disk_job_folder(dir / "job")->write_error() == EACCES &&
           dry_run_job_folder(dir / "job")->write_error() == EACCES && fs::is_empty(dir / "job");
  }));
}

}  // namespace
}  // namespace quillbarrow
