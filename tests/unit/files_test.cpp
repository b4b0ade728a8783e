/*
 * Tests the file helpers: write_file_replacing, write_file_if_absent,
 * remove_stale_temporary_files, TerminationSignalsHeld and read_file_blocks. The plant helper puts
 * each kind of entry (file, link, hard link, FIFO, folder) under the target name, together with a
 * victim file outside the folder, so the write tests can check that no write goes through a link
 * and that only the target name remains afterwards. The signal tests install their own SIGHUP
 * handlers and restore the previous ones. One checks that a held signal stays pending until the
 * hold ends; the other sends SIGHUP repeatedly during large writes and checks that the handler
 * never runs while a ".qb-" temporary file exists.
 */
#include "quillbarrow/files/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/signals_held_posix.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_plain(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Every entry in `folder`, by name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Sorted so comparisons do not depend on the order the folder lists its entries.
  std::sort(names.begin(), names.end());
  return names;
}

// What may stand under the name a file is written to.
enum class Entry { NOTHING, EMPTY_FILE, FILE, SYMLINK, DANGLING_SYMLINK, HARD_LINK, FIFO, FOLDER };

struct Planted {
  const char* what;
  Entry entry;
  bool replaced;         // write_file_replacing puts the file in its place
  bool written_if_absent;  // write_file_if_absent writes it
};

// Only a folder refuses replacement, and write_file_if_absent writes only over nothing or an empty
// file.
const std::vector<Planted> PLANTED = {
    {"nothing", Entry::NOTHING, true, true},
    {"an empty file", Entry::EMPTY_FILE, true, true},
    {"a file", Entry::FILE, true, false},
    {"a symbolic link", Entry::SYMLINK, true, false},
    {"a dangling symbolic link", Entry::DANGLING_SYMLINK, true, false},
    {"a hard link to a file with content", Entry::HARD_LINK, true, false},
    {"a FIFO", Entry::FIFO, true, false},
    {"a folder", Entry::FOLDER, false, false},
};

// Plants `entry` at `dir/name`, with a victim file outside the folder that a
// write through a link would change.
void plant(Entry entry, const fs::path& path, const fs::path& victim) {
  // The victim is rewritten on every call, so "victim" afterwards proves nothing wrote through a
  // link or a hard link.
  write_plain(victim, "victim");
  switch (entry) {
    case Entry::NOTHING: break;
    case Entry::EMPTY_FILE: write_plain(path, ""); break;
    case Entry::FILE: write_plain(path, "old"); break;
    case Entry::SYMLINK: fs::create_symlink(victim, path); break;
    // A write through this link would create the missing file beside the victim.
    case Entry::DANGLING_SYMLINK: fs::create_symlink(victim.string() + "-missing", path); break;
    // The hard link shares the victim's inode, so writing into the existing file in place would
    // change the victim too.
    case Entry::HARD_LINK: fs::create_hard_link(victim, path); break;
    // ASSERT in a void function returns only from plant, not from the calling test.
    case Entry::FIFO: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Entry::FOLDER: fs::create_directory(path); break;
  }
}

TEST(WriteFileReplacing, ReplacesTheEntryNeverWritingThroughIt) {
  for (const Planted& c : PLANTED) {
    // Fresh folders for each case, so names_in sees only this case's entries.
    TempDir dir;
    TempDir outside;
    const fs::path path = dir / "out.txt";
    const fs::path victim = outside / "victim";
    plant(c.entry, path, victim);
    if (c.replaced) {
      write_file_replacing(path, "new content", "cannot write");
      // The name now holds a regular file rather than the link that was there.
      EXPECT_FALSE(fs::is_symlink(path)) << c.what;
      EXPECT_EQ(read_all(path), "new content") << c.what;
    } else {
      try {
        write_file_replacing(path, "new content", "cannot write " + path.string());
        ADD_FAILURE() << c.what << ": no FileError";
      } catch (const FileError& error) {
        // The message is the caller's text, ": " and the system's reason.
        EXPECT_EQ(std::string(error.what()), "cannot write " + path.string() + ": Is a directory");
      }
    }
    EXPECT_EQ(read_all(victim), "victim") << c.what;
    // Only the target name remains, so no temporary file was left, whether the write succeeded or
    // failed.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"}) << c.what;
  }
}

TEST(WriteFileIfAbsent, WritesInPlaceOfNothingOrAnEmptyFileOnly) {
  for (const Planted& c : PLANTED) {
    TempDir dir;
    TempDir outside;
    const fs::path path = dir / "out.txt";
    const fs::path victim = outside / "victim";
    plant(c.entry, path, victim);
    // Taken before the call so a refused case can be checked as unchanged.
    const fs::file_status before = fs::symlink_status(path);
    EXPECT_EQ(write_file_if_absent(path, "new content", "cannot write"), c.written_if_absent)
        << c.what;
    if (c.written_if_absent) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.what;
      EXPECT_EQ(read_all(path), "new content") << c.what;
    } else {
      EXPECT_EQ(fs::symlink_status(path).type(), before.type()) << c.what;
      if (c.entry == Entry::FILE) {
        EXPECT_EQ(read_all(path), "old");
      }
    }
    EXPECT_EQ(read_all(victim), "victim") << c.what;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"}) << c.what;
  }
}

TEST(WriteFile, AFailureNamesTheReasonAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path missing = dir / "missing" / "out.txt";
  // The unary + turns the captureless lambda into a plain function pointer of the same type as
  // &write_file_replacing, so both fit in one list; the lambda drops the bool result.
  for (auto write : {&write_file_replacing, +[](const fs::path& p, std::string_view t,
                                                const std::string& f) {
                       write_file_if_absent(p, t, f);
                     }}) {
    try {
      write(missing, "x", "cannot write it");
      ADD_FAILURE() << "no FileError";
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()), "cannot write it: No such file or directory");
    }
  }
  // Root ignores permission bits, so the read-only case runs only for other users.
  if (::geteuid() != 0) {
    // Read and execute only: entries can be looked up but not created.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(write_file_replacing(dir / "out.txt", "x", "f"), FileError);
    // Restores write access so TempDir can remove the folder.
    fs::permissions(dir.path(), fs::perms::owner_all);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(RemoveStaleTemporaryFiles, RemovesOnlyOldFilesNamedLikeTheTemporaryFiles) {
  TempDir dir;
  TempDir outside;
  // 48 hours old, older than the 24-hour limit passed below.
  const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
  struct Case {
    const char* name;
    bool old;
    bool removed;
  };
  // A name is removed only when it is ".qb-" followed by exactly twelve lowercase letters or
  // digits and it is old; eleven or thirteen characters, capitals or a missing dot keep it.
  const std::vector<Case> cases = {
      {".qb-0123456789ab", true, true},    {".qb-zzzzzzzzzzzz", true, true},
      {".qb-0123456789ac", false, false},  // still being written, perhaps
      {".qb-0123456789a", true, false},    {".qb-0123456789abc", true, false},
      {".qb-0123456789AB", true, false},   {"qb-0123456789abcd", true, false},
      {".parsed-info", true, false},
  };
  for (const Case& c : cases) {
    write_plain(dir / c.name, "partial");
    // Only old cases are backdated; the others keep the current time.
    if (c.old) fs::last_write_time(dir / c.name, two_days_ago);
  }
  // Named like a temporary file, but a link to a file outside, and a folder.
  write_plain(outside / "kept", "kept");
  fs::last_write_time(outside / "kept", two_days_ago);
  // The link is named like a temporary file but must survive, and its old target must stay
  // unchanged.
  fs::create_symlink(outside / "kept", dir / ".qb-aaaaaaaaaaaa");
  fs::create_directory(dir / ".qb-bbbbbbbbbbbb");
  fs::last_write_time(dir / ".qb-bbbbbbbbbbbb", two_days_ago);

  // Only entries older than 24 hours are candidates for removal.
  remove_stale_temporary_files(dir.path(), std::chrono::hours(24));
  std::vector<std::string> expected = {".qb-aaaaaaaaaaaa", ".qb-bbbbbbbbbbbb"};
  for (const Case& c : cases)
    if (!c.removed) expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_EQ(read_all(outside / "kept"), "kept");
  // A folder that cannot be listed is no failure.
  EXPECT_NO_THROW(remove_stale_temporary_files(dir / "missing", std::chrono::hours(24)));
}

// Counts the deliveries of SIGHUP to this process.
volatile sig_atomic_t hangups = 0;
// Only a sig_atomic_t is changed, which a signal handler may do.
void count_hangup(int) { hangups = hangups + 1; }

TEST(TerminationSignalsHeld, ASignalWaitsUntilTheHoldEnds) {
  struct sigaction action {};
  action.sa_handler = count_hangup;
  struct sigaction previous {};
  // The previous action is saved so it can be restored for later tests.
  ASSERT_EQ(sigaction(SIGHUP, &action, &previous), 0);
  hangups = 0;
  {
    // While held exists, a raised SIGHUP stays pending instead of reaching the handler.
    const TerminationSignalsHeld held;
    ASSERT_EQ(raise(SIGHUP), 0);
    EXPECT_EQ(hangups, 0);
    sigset_t pending;
    // sigpending shows the signal is waiting rather than lost.
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGHUP), 1);
  }
  // Ending the hold delivers the pending signal exactly once.
  EXPECT_EQ(hangups, 1);
  // Outside a hold the signal acts at once.
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_EQ(hangups, 2);
  sigaction(SIGHUP, &previous, nullptr);
}

// The folder that note_hangup looks into, and what it saw.
int watched_folder = -1;
volatile sig_atomic_t hangups_seen = 0;
volatile sig_atomic_t hangups_beside_temporary_file = 0;

// Whether the watched folder holds an entry whose name begins with ".qb-",
// read with system calls only, as a signal handler may.
bool watched_folder_holds_temporary_file() {
  // Aligned so the dirent64 records can be read in place.
  alignas(dirent64) char buffer[8192];
  // Rewinding makes each call list the folder from its start; a failed rewind answers false.
  if (lseek(watched_folder, 0, SEEK_SET) != 0) return false;
  while (true) {
    // getdents64 fills the buffer with records; 0 means the end and a negative value an error,
    // both ending the search.
    const long got = syscall(SYS_getdents64, watched_folder, buffer, sizeof buffer);
    if (got <= 0) return false;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      const char* name = entry->d_name;
      // d_name ends with a null byte, so a shorter name such as "." fails the comparison at that
      // byte before anything past it is read.
      if (name[0] == '.' && name[1] == 'q' && name[2] == 'b' && name[3] == '-') return true;
      // d_reclen is the length of this record, which steps to the next one.
      at += entry->d_reclen;
    }
  }
}

void note_hangup(int) {
  hangups_seen = hangups_seen + 1;
  if (watched_folder_holds_temporary_file())
    hangups_beside_temporary_file = hangups_beside_temporary_file + 1;
}

TEST(WriteFile, ATerminationSignalActsOnlyOnceTheTemporaryFileIsGone) {
  TempDir dir;
  // Opened beforehand so the handler can list the folder without opening anything itself.
  watched_folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(watched_folder, 0);
  struct sigaction action {};
  action.sa_handler = note_hangup;
  // SA_RESTART resumes system calls that a delivery interrupts instead of failing them with EINTR.
  action.sa_flags = SA_RESTART;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGHUP, &action, &previous), 0);
  hangups_seen = 0;
  hangups_beside_temporary_file = 0;

  // SIGHUP at this thread, again and again, for as long as large files are
  // written.
  const pthread_t writer = pthread_self();
  std::atomic<bool> writing = true;
  std::thread sender([&] {
    while (writing) {
      // Aimed at the writing thread, so the handler runs on it in the middle of the writes.
      pthread_kill(writer, SIGHUP);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  // 32 << 20 is 33,554,432 bytes, large enough for many signals to arrive during each write.
  const std::string content(32 << 20, 'x');
  write_file_replacing(dir / "replaced", content, "cannot write");
  write_file_if_absent(dir / "absent", content, "cannot write");
  // The sender stops before the old action is restored, so no SIGHUP reaches the previous
  // disposition.
  writing = false;
  sender.join();
  sigaction(SIGHUP, &previous, nullptr);
  ::close(watched_folder);

  // At least one delivery, so the next check is not vacuous.
  EXPECT_GT(hangups_seen, 0);
  // No delivery saw a ".qb-" entry, so every signal waited until the temporary file was gone.
  EXPECT_EQ(hangups_beside_temporary_file, 0);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"absent", "replaced"}));
}

TEST(ReadFileBlocks, HandsOnTheFileBlockByBlock) {
  TempDir dir;
  const fs::path file = dir / "f";
  const std::string text = "0123456789abcdefghij";
  write_plain(file, text);
  // Block sizes smaller than, equal to and larger than the 20-byte text.
  for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{20}, std::size_t{64}}) {
    std::vector<std::string> blocks;
    read_file_blocks(file, "test file", block,
                     [&](std::string_view piece) { blocks.emplace_back(piece); });
    std::string joined;
    for (const auto& piece : blocks) {
      EXPECT_LE(piece.size(), block);
      joined += piece;
    }
    EXPECT_EQ(joined, text) << block;
    // The count is 20 divided by the block size, rounded up: for 7, (20 + 6) / 7 = 3 blocks of 7,
    // 7 and 6 bytes.
    EXPECT_EQ(blocks.size(), (text.size() + block - 1) / block) << block;
  }
  std::size_t calls = 0;
  write_plain(file, "");
  // An empty file never calls the callback.
  read_file_blocks(file, "test file", 8, [&](std::string_view) { ++calls; });
  EXPECT_EQ(calls, 0u);
}

TEST(ReadFileBlocks, RefusesWhatIsNoRegularFileWithoutBlocking) {
  TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string message;
  };
  // The FIFO has no writer, and it is refused with "Invalid argument" rather than waited on.
  const std::vector<Case> cases = {
      {fifo, "cannot open test file '" + fifo.string() + "': Invalid argument"},
      {dir.path(), "cannot open test file '" + dir.path().string() + "': Is a directory"},
      {dir / "missing", "cannot open test file '" + (dir / "missing").string() +
                            "': No such file or directory"},
  };
  for (const Case& c : cases) {
    try {
      read_file_blocks(c.path, "test file", 8, [](std::string_view) {});
      ADD_FAILURE() << c.path << ": no FileError";
    } catch (const FileError& error) {
      // Each message has the form "cannot open <what> '<path>': <reason>".
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace quillbarrow
