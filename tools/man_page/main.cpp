// Prints the tool's manual page on standard output; the build writes it to
// quillbarrow-cli.1.

#include <iostream>

#include "quillbarrow/cli/command/man_page.hpp"

int main() {
  std::cout << quillbarrow::cli::man_page() << std::flush;
  return std::cout ? 0 : 1;
}
