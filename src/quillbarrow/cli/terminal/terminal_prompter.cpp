#include "quillbarrow/cli/terminal/terminal_prompter.hpp"

// A question is drawn as a block of lines that the canvas redraws after
// every key. A list shows a window of its entries that fits the screen below
// the question's own rows, with a mark above and below saying how many
// entries are out of view, so that the block is at least a row shorter than
// the screen. A block that scrolls the screen as it is first drawn then
// starts on the screen's second row, not in its top-left corner, where the
// clear of the next redraw would clear the whole screen, which terminals
// that keep a scrollback (tmux, VTE) first move into it: each key would
// leave a copy of the list there. A list keeps the (hidden) cursor on the
// block's first row, so a resize cannot change where the block starts.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/terminal/canvas.hpp"
#include "quillbarrow/cli/terminal/key_reader.hpp"
#include "quillbarrow/cli/terminal/list_pointer.hpp"
#include "quillbarrow/cli/terminal/raw_mode.hpp"
#include "quillbarrow/cli/terminal/terminal_layout.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view POINTER = "\xc2\xbb ";  // "» "

// One question on the terminal: its lines, its keys, its outcome.
class TerminalQuestion {
 public:
  TerminalQuestion(const Question& question, const PromptStyle& style, KeyReader& keys,
                   Canvas& canvas)
      : question_(question), style_(style), keys_(keys), canvas_(canvas) {}

  // The answer, or nothing when the user cancelled.
  std::optional<Json> run() {
    if (question_.type == "list") return run_list();
    if (question_.type == "input") return run_input();
    return run_confirm();
  }

 private:
  Segments header() const {
    return {{style_.questionmark, "?"}, {"", " "}, {style_.question, question_.message}};
  }

  void finish_answered(const std::string& shown) {
    Segments line = header();
    line.push_back({"", " "});
    line.push_back({style_.answer, escape_control(shown)});
    canvas_.finish({Line{line}});
  }

  void finish_cancelled() { canvas_.finish({Line{header()}}); }

  Line entry_line(const Choice& choice, bool selected) const {
    std::string text = choice.description.empty()
                           ? choice.name
                           : messages::choice_with_description(choice.name, choice.description);
    if (selected) return {{{style_.pointer, std::string(POINTER)}, {style_.selected, text}}, true};
    return {{{"", "  "}, {"", text}}, true};
  }

  Line mark_line(std::size_t hidden, std::string (*mark)(std::size_t)) const {
    if (hidden == 0) return {{}, true};
    return {{{"", "  "}, {style_.instruction, mark(hidden)}}, true};
  }

  std::optional<Json> run_list() {
    const std::vector<Choice>& choices = question_.choices;
    std::vector<std::string> names;
    for (const Choice& choice : choices) names.push_back(choice.name);
    ListPointer pointer(std::move(names), list_default_index(question_).value_or(0));
    std::size_t top = 0;
    std::size_t page = 1;  // entries in view at the last draw
    canvas_.write(HIDE_CURSOR);
    while (true) {
      TerminalSize size = canvas_.size();
      Frame frame;
      Segments head = header();
      head.push_back({"", " "});
      head.push_back({style_.instruction, "(Use arrow keys)"});
      if (!pointer.filter().empty()) {
        head.push_back({"", " "});
        head.push_back({style_.answer, messages::list_filter(escape_control(pointer.filter()))});
      }
      frame.lines.push_back({head});
      // The last screen row stays free (see above).
      std::size_t head_rows = Canvas::rows_of(frame.lines.front(), size.columns);
      std::size_t entry_rows = size.rows > head_rows + 1 ? size.rows - head_rows - 1 : 0;
      const std::vector<std::size_t>& matches = pointer.matches();
      if (matches.empty()) {
        frame.lines.push_back(
            {{{"", "  "}, {style_.instruction, std::string(messages::NO_MATCHING_ENTRY)}}, true});
      } else {
        ListWindow window = list_window(matches.size(), pointer.place(), top, entry_rows);
        top = window.top;
        page = window.shown;
        if (window.marks) frame.lines.push_back(mark_line(window.top, messages::more_above));
        for (std::size_t i = window.top; i < window.top + window.shown; ++i)
          frame.lines.push_back(entry_line(choices[matches[i]], i == pointer.place()));
        if (window.marks)
          frame.lines.push_back(
              mark_line(matches.size() - window.top - window.shown, messages::more_below));
      }
      canvas_.draw(frame, size);

      Key key = keys_.next();
      switch (key.kind) {
        case KeyKind::CANCEL:
          finish_cancelled();
          return std::nullopt;
        case KeyKind::ENTER:
          if (std::optional<std::size_t> picked = pointer.pointed()) {
            finish_answered(choices[*picked].name);
            return choices[*picked].value;
          }
          break;  // nothing to pick: the question stays open
        case KeyKind::UP:
          pointer.up();
          break;
        case KeyKind::DOWN:
          pointer.down();
          break;
        case KeyKind::HOME:
          pointer.first();
          break;
        case KeyKind::END:
          pointer.last();
          break;
        case KeyKind::PAGE_UP:
          pointer.page_up(page);
          break;
        case KeyKind::PAGE_DOWN:
          pointer.page_down(page);
          break;
        case KeyKind::BACKSPACE:
          pointer.erase();
          break;
        case KeyKind::CHARACTER:
          // k and j move the pointer until a filter is begun.
          if (pointer.filter().empty() && key.text == "k") {
            pointer.up();
          } else if (pointer.filter().empty() && key.text == "j") {
            pointer.down();
          } else if (pointer.filter().size() + key.text.size() <= MAX_ANSWER_BYTES) {
            pointer.type(key.text);
          }
          break;
        default:
          break;
      }
    }
  }

  std::optional<Json> run_input() {
    std::optional<std::string> fallback = input_default(question_);
    std::string text;
    std::size_t cursor = 0;  // byte offset into `text`, on a code point boundary
    std::optional<std::string> refusal;
    while (true) {
      Segments line = header();
      line.push_back({"", " "});
      if (fallback) {
        line.push_back(
            {style_.instruction, std::string("(").append(escape_control(*fallback)) + ")"});
        line.push_back({"", " "});
      }
      Frame frame;
      frame.cursor_column = columns_of(flat_text(line)) +
                            columns_of(std::string_view(text).substr(0, cursor));
      line.push_back({"", text});
      frame.lines.push_back({line});
      if (!question_.hint.empty()) frame.lines.push_back({{{style_.instruction, question_.hint}}});
      if (refusal) frame.lines.push_back({{{"", ">> " + *refusal}}});
      canvas_.draw(frame, canvas_.size());

      Key key = keys_.next();
      switch (key.kind) {
        case KeyKind::CANCEL:
          finish_cancelled();
          return std::nullopt;
        case KeyKind::ENTER: {
          std::string answer = text.empty() && fallback ? *fallback : text;
          refusal = refusal_for(question_, answer);
          if (!refusal) {
            finish_answered(answer);
            return answer;
          }
          if (!question_.refusal_hint.empty())
            refusal = messages::refusal_with_hint(*refusal, question_.refusal_hint);
          break;
        }
        case KeyKind::CHARACTER:
          if (text.size() + key.text.size() > MAX_ANSWER_BYTES) break;
          text.insert(cursor, key.text);
          cursor += key.text.size();
          refusal.reset();
          break;
        case KeyKind::BACKSPACE:
          if (cursor > 0) {
            std::size_t start = previous_boundary(text, cursor);
            text.erase(start, cursor - start);
            cursor = start;
            refusal.reset();
          }
          break;
        case KeyKind::DELETE:
          if (cursor < text.size()) {
            text.erase(cursor, next_boundary(text, cursor) - cursor);
            refusal.reset();
          }
          break;
        case KeyKind::LEFT:
          if (cursor > 0) cursor = previous_boundary(text, cursor);
          break;
        case KeyKind::RIGHT:
          if (cursor < text.size()) cursor = next_boundary(text, cursor);
          break;
        case KeyKind::HOME:
          cursor = 0;
          break;
        case KeyKind::END:
          cursor = text.size();
          break;
        case KeyKind::KILL_TO_START:
          if (cursor > 0) {
            text.erase(0, cursor);
            cursor = 0;
            refusal.reset();
          }
          break;
        case KeyKind::KILL_WORD:
          if (cursor > 0) {
            std::size_t start = previous_word_start(text, cursor);
            text.erase(start, cursor - start);
            cursor = start;
            refusal.reset();
          }
          break;
        default:
          break;
      }
    }
  }

  std::optional<Json> run_confirm() {
    std::optional<bool> fallback = confirm_default(question_);
    std::string instruction = !fallback ? "(y/n)" : *fallback ? "(Y/n)" : "(y/N)";
    while (true) {
      Segments line = header();
      line.push_back({"", " "});
      line.push_back({style_.instruction, instruction});
      line.push_back({"", " "});
      Frame frame;
      frame.cursor_column = columns_of(flat_text(line));
      frame.lines.push_back({line});
      canvas_.draw(frame, canvas_.size());
      Key key = keys_.next();
      std::optional<bool> answer;
      if (key.kind == KeyKind::CANCEL) {
        finish_cancelled();
        return std::nullopt;
      }
      if (key.kind == KeyKind::ENTER) answer = fallback;
      if (key.kind == KeyKind::CHARACTER && (key.text == "y" || key.text == "Y")) answer = true;
      if (key.kind == KeyKind::CHARACTER && (key.text == "n" || key.text == "N")) answer = false;
      if (answer) {
        finish_answered(*answer ? "Yes" : "No");
        return *answer;
      }
    }
  }

  static bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

  static std::size_t previous_boundary(const std::string& text, std::size_t at) {
    do --at;
    while (at > 0 && is_continuation(text[at]));
    return at;
  }

  // Where the word before `at` starts: the spaces just before `at` are
  // skipped, then the characters up to the space before them.
  static std::size_t previous_word_start(const std::string& text, std::size_t at) {
    while (at > 0 && text[at - 1] == ' ') --at;
    while (at > 0 && text[at - 1] != ' ') --at;
    return at;
  }

  static std::size_t next_boundary(const std::string& text, std::size_t at) {
    do ++at;
    while (at < text.size() && is_continuation(text[at]));
    return at;
  }

  const Question& question_;
  const PromptStyle& style_;
  KeyReader& keys_;
  Canvas& canvas_;
};

}  // namespace

TerminalPrompter::TerminalPrompter(int in_fd, int out_fd, bool colour, std::ostream* flush_first)
    : in_fd_(in_fd), out_fd_(out_fd), colour_(colour), flush_first_(flush_first) {}

Answers TerminalPrompter::ask(const Question& question, const PromptStyle& style) {
  check_question(question);
  if (flush_first_) flush_first_->flush();
  std::optional<Json> answer;
  {
    RawModeSession terminal(in_fd_, out_fd_);
    KeyReader keys(terminal);
    Canvas canvas(terminal, colour_);
    answer = TerminalQuestion(question, style, keys, canvas).run();
  }
  Answers answers = Json::object();
  if (answer) answers[question.name] = std::move(*answer);
  return answers;
}

}  // namespace quillbarrow::cli
