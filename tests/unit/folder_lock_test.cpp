#include "quillbarrow/files/folder_lock_posix.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "quillbarrow/cli/job_folder_claim.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/errors.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// A job folder and a folder for lock files, apart from each other.
struct LockPlaces {
  TempDir root;
  fs::path job = root / "job";
  fs::path locks = root / "runtime" / "locks";
  LockPlaces() { fs::create_directories(job); }
};

std::optional<FolderLock> lock(const fs::path& folder, const fs::path& locks,
                               std::chrono::milliseconds wait = 0ms, int* waits = nullptr) {
  return FolderLock::acquire(folder, locks, wait, [waits] {
    if (waits) ++*waits;
  });
}

TEST(FolderLock, OneHolderAtATimeWhicheverPathReachesTheFolder) {
  LockPlaces places;
  fs::create_directory_symlink(places.job, places.root / "link");
  std::optional<FolderLock> first = lock(places.job, places.locks);
  ASSERT_TRUE(first.has_value());
  // The job folder is left as it was; the lock file lives among the locks.
  EXPECT_TRUE(fs::is_empty(places.job));
  EXPECT_FALSE(fs::is_empty(places.locks));
  EXPECT_EQ(fs::status(places.locks).permissions(), fs::perms::owner_all);
  for (const fs::path& path : {places.job, places.root / "link", places.job / "."}) {
    int waits = 0;
    EXPECT_THROW(lock(path, places.locks, 0ms, &waits), FolderBusyError) << path;
    EXPECT_EQ(waits, 0);
  }
  // Another folder has its own lock.
  fs::create_directory(places.root / "other");
  EXPECT_TRUE(lock(places.root / "other", places.locks).has_value());
  first.reset();
  EXPECT_TRUE(lock(places.root / "link", places.locks).has_value());
}

TEST(FolderLock, WaitsForTheHolderToLetGo) {
  LockPlaces places;
  std::optional<FolderLock> first = lock(places.job, places.locks);
  ASSERT_TRUE(first.has_value());
  std::thread holder([&first] {
    std::this_thread::sleep_for(200ms);
    first.reset();
  });
  int waits = 0;
  const std::optional<FolderLock> second = lock(places.job, places.locks, 10s, &waits);
  holder.join();
  EXPECT_TRUE(second.has_value());
  EXPECT_EQ(waits, 1);
}

TEST(FolderLock, AFolderThatCannotBeLockedHereIsNoFailure) {
  LockPlaces places;
  std::ofstream(places.root / "file") << "x";
  // No such job folder; a lock folder that cannot be made (below a file).
  EXPECT_FALSE(lock(places.root / "missing", places.locks).has_value());
  EXPECT_FALSE(lock(places.job, places.root / "file" / "locks").has_value());
  EXPECT_FALSE(lock(places.root / "file", places.locks).has_value());
}

// Sets XDG_RUNTIME_DIR for the length of a test.
class RuntimeFolder {
 public:
  explicit RuntimeFolder(const fs::path& folder) {
    if (const char* old = getenv("XDG_RUNTIME_DIR")) saved_ = old;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (saved_) setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::optional<std::string> saved_;
};

// (The stale temporary files of a killed run go with the job folder's one
// listing, which the job folder's tests pin.)
TEST(ClaimJobFolder, ARunThatWritesLocksItsFolder) {
  LockPlaces places;
  const RuntimeFolder runtime(places.root / "runtime");
  const fs::path locks = places.root / "runtime" / "quillbarrow-cli" / "locks";
  cli::SubmitArgs args;
  args.job_file = (places.job / "scene.vrscene").string();
  std::ostringstream err;
  std::optional<FolderLock> held = cli::claim_job_folder(args, err, 0ms);
  EXPECT_TRUE(held.has_value());
  EXPECT_EQ(err.str(), "");

  // A second run waits, then stops with a line naming the folder.
  try {
    cli::claim_job_folder(args, err, 100ms);
    ADD_FAILURE() << "no FolderBusyError";
  } catch (const FolderBusyError& error) {
    EXPECT_EQ(std::string(error.what()), cli::messages::job_folder_busy(places.job.string()));
  }
  EXPECT_EQ(err.str(), cli::messages::job_folder_wait(places.job.string(), 1) + "\n");
  // The lock file is in the runtime folder.
  EXPECT_THROW(lock(places.job, locks), FolderBusyError);
}

TEST(ClaimJobFolder, ARunThatWritesNothingTakesNoLock) {
  LockPlaces places;
  const RuntimeFolder runtime(places.root / "runtime");
  const fs::path locks = places.root / "runtime" / "quillbarrow-cli" / "locks";
  const std::optional<FolderLock> held = lock(places.job, locks);
  ASSERT_TRUE(held.has_value());
  cli::SubmitArgs dry_run;
  dry_run.job_file = (places.job / "scene.vrscene").string();
  dry_run.dry_run = true;
  cli::SubmitArgs relative;
  relative.job_file = "scene.vrscene";
  for (const cli::SubmitArgs& args : {dry_run, relative, cli::SubmitArgs{}}) {
    std::ostringstream err;
    EXPECT_FALSE(cli::claim_job_folder(args, err, 0ms).has_value());
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
}  // namespace quillbarrow
