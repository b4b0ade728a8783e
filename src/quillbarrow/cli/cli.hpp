#pragma once
// The entry of the front end: banner, command line, setup step, submit flow.

namespace quillbarrow::cli {

// Runs one command and returns the process's exit status.
int main(int argc, char** argv);

}  // namespace quillbarrow::cli
