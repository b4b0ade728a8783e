#pragma once
// The plain front end on the process's own standard input, for a script or
// a terminal that cannot redraw: Ctrl-C cancels the question waiting for its
// answer, as it does in the terminal front end, instead of ending the
// process.

#include <istream>
#include <memory>
#include <ostream>

#include "quillbarrow/cli/terminal/plain_prompter.hpp"
#include "quillbarrow/cli/terminal/questions.hpp"

namespace quillbarrow::cli {

// Asks as PlainPrompter does, reading the answers from `in_fd`. A SIGINT
// while a question waits for its answer cancels that question (unless the
// process was started with SIGINT ignored); outside a question SIGINT keeps
// the action it had.
class PlainConsolePrompter : public Prompter {
 public:
  // Reads answers from `in_fd` and writes questions to `out`, which must
  // outlive the prompter.
  PlainConsolePrompter(int in_fd, std::ostream& out);
  PlainConsolePrompter(const PlainConsolePrompter&) = delete;
  PlainConsolePrompter& operator=(const PlainConsolePrompter&) = delete;
  ~PlainConsolePrompter() override;

  Answers ask(const Question& question, const PromptStyle& style) override;
  // True once the end of the input was read; not after a SIGINT.
  bool input_ended() const override;

 private:
  class Input;
  std::unique_ptr<Input> input_;
  std::istream in_;
  PlainPrompter plain_;
};

}  // namespace quillbarrow::cli
