#pragma once
// Runs a piece of a test as an ordinary user, so that file permissions bind
// it even when the tests run as root.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace quillbarrow::test {

inline constexpr uid_t UNPRIVILEGED_ID = 65534;

// Runs `body` in a child process and returns what it returned. When the
// tests run as root, `tree` (a test's own temporary folder) is first handed
// to the unprivileged user, and the child drops to that user before `body`.
inline bool run_unprivileged(const std::filesystem::path& tree, const std::function<bool()>& body) {
  if (::geteuid() == 0) {
    ::lchown(tree.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
      ::lchown(entry.path().c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID);
  }
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::geteuid() == 0 &&
        (::setgid(UNPRIVILEGED_ID) != 0 || ::setuid(UNPRIVILEGED_ID) != 0))
      ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quillbarrow::test
