/*
 * Starts the tool by handing the command line to cli::main and returning its status.
 */
#include "quillbarrow/cli/cli.hpp"

int main(int argc, char** argv) { return quillbarrow::cli::main(argc, argv); }
