// Markdown text built line by line: list and quote indentation, block gaps, collapsed spaces and
// the escapes that keep plain text from reading as markup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plim::exchange {

// Plain text escaped for inline Markdown: backslashes before punctuation, backticks, "*" and
// "_" that could delimit emphasis, "[" with a later "]" (every "[" and "]" when in_link), "<"
// that could open a tag, "&" that would spell an entity, "~~". Spaces are left as they are.
std::string escape_markdown(std::string_view text, bool in_link = false);

class MarkdownLines {
 public:
  // Inline Markdown for the current line. Leading and trailing spaces collapse with their
  // neighbours into one space, and are dropped at a line's ends. The first text of a line is
  // escaped where it would start a block (a heading, a quote, a list item, a rule, a fence).
  void text(std::string_view markdown);
  // Markup for the start of the current line, written as it is ("# ", "- [ ] ").
  void marker(std::string_view markup);
  // A to-do box: "- [ ] " or "- [x] " at the start of a line ("[ ] " as a list item's first
  // text, or mid-line).
  void todo(bool checked);
  // A whole line written as it is (a code or table line), after the current line ends.
  void raw_line(std::string_view line);
  // Ends the current line when it holds anything.
  void end_line();
  // A line break: ends the current line, also an empty one (blank lines never repeat).
  void break_line();
  // Asks for a blank line before the next line (none at the start).
  void gap();
  // Indentation for the lines until pop(): first for the next line (a list marker), rest after.
  void push(std::string first, std::string rest, bool item);
  // Ends the level; a list item that got no line gets its marker alone.
  void pop();
  // Whether a list item's lines are being written.
  bool in_item() const;
  // The bytes written so far, the current line included.
  std::size_t size() const { return out_.size() + line_.size(); }
  // The text: trailing blank lines dropped, one line break at the end (none when empty).
  std::string finish();

 private:
  struct Level {
    std::string first;
    std::string rest;
    bool item = false;
    bool used = false;
  };
  void start_line(bool todo_line = false);
  void flush_gap();
  std::string blank_prefix() const;
  void write_line(std::string line);

  std::string out_;
  std::string line_;
  std::vector<Level> levels_;
  bool open_ = false;           // a line has started
  bool content_ = false;        // the current line holds text after its indentation
  bool content_start_ = false;  // the next text is the first of a line (escape block starts)
  bool space_ = false;          // a space is due before the next text
  bool gap_ = false;
  bool todo_line_ = false;       // the current line is a to-do box outside a list
  bool last_todo_line_ = false;  // so was the line before it
};

}  // namespace plim::exchange
