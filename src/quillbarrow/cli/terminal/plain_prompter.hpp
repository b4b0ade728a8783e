#pragma once
// The front end for scripts and tests: questions as plain text, one line
// per answer.

#include <istream>
#include <ostream>

#include "quillbarrow/cli/terminal/questions.hpp"

namespace quillbarrow::cli {

// Asks over plain text streams. Each question prints "? " and its text, then
// "  N) name" per choice of a list, then "Default: ..." when it has one
// ("yes"/"no" for a confirm), and reads one line: a list takes a choice's
// value or its 1-based number, an input the line as typed (line end and CR
// dropped), a confirm y, yes, n or no in any letter case; an empty line takes
// the default. A refusal prints its text and reads the next line; an
// unrecognised list or confirm answer, or an empty one without a default,
// prints the question again. End of input, or a line longer than
// MAX_ANSWER_BYTES, cancels.
class PlainPrompter : public Prompter {
 public:
  // Reads answers from `in` and writes questions to `out`; both must outlive
  // the prompter.
  PlainPrompter(std::istream& in, std::ostream& out);
  Answers ask(const Question& question, const PromptStyle& style) override;
  // True once the end of the input was read (a question the input ended
  // before); a line too long to take cancels without it.
  bool input_ended() const override { return in_.eof(); }

 private:
  std::istream& in_;
  std::ostream& out_;
};

}  // namespace quillbarrow::cli
