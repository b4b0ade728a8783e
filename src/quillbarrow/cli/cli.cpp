#include "quillbarrow/cli/cli.hpp"

namespace quillbarrow::cli {

int main(int, char**) { return 1; }

}  // namespace quillbarrow::cli
