// Markdown text built line by line, with its indentation, gaps and escapes.
#include "exchange/markdown_lines.hpp"

#include <cctype>
#include <utility>

namespace plim::exchange {

namespace {

bool is_punct(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Whether text at i starts an entity reference: "&" name or "#" number, then ";".
bool spells_entity(std::string_view text, std::size_t i) {
  // "&amp;" and "&#38;" match, while "&;" has no name and "a & b" no semicolon, so those stay
  // bare.
  std::size_t j = i + 1;
  if (j < text.size() && text[j] == '#') ++j;
  const std::size_t start = j;
  while (j < text.size() && is_alnum(text[j])) ++j;
  return j > start && j < text.size() && text[j] == ';';
}

// A backslash before the first character of a line that would otherwise begin a block.
std::string escape_line_start(std::string_view s) {
  std::string out(s);
  if (s.empty()) return out;
  const char c = s[0];
  const auto spaced = [&](std::size_t i) { return i >= s.size() || s[i] == ' '; };
  if (c == '#') {
    std::size_t n = 0;
    while (n < s.size() && s[n] == '#') ++n;
    // One to six marks followed by a space or the end make a heading: "## a" is escaped, "#tag"
    // and seven marks are not.
    if (n <= 6 && spaced(n)) out.insert(0, "\\");
  } else if (c == '>' || ((c == '-' || c == '+') && spaced(1))) {
    out.insert(0, "\\");
  } else if (s.starts_with("```") || s.starts_with("~~~")) {
    out.insert(0, "\\");
  } else if (c == '-' || c == '=' || c == '_') {
    // A rule or a heading underline: three or more of one mark, spaces between allowed.
    std::size_t marks = 0;
    bool only = true;
    for (char d : s) {
      if (d == c) {
        ++marks;
      } else if (d != ' ') {
        only = false;
      }
    }
    // "---" and "_ _ _" become text, and so does a single "=", which under a line of text would
    // turn that line into a heading.
    if (only && (marks >= 3 || c == '=')) out.insert(0, "\\");
  } else if (std::isdigit(static_cast<unsigned char>(c))) {
    std::size_t n = 0;
    while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
    // The backslash goes before the mark, not the digit, where it would show: "12. May" becomes
    // "12\. May". Ten digits or more do not start a list in CommonMark, and "3.5" has no space
    // after the dot.
    if (n <= 9 && n < s.size() && (s[n] == '.' || s[n] == ')') && spaced(n + 1)) {
      out.insert(n, "\\");
    }
  }
  return out;
}

}  // namespace

std::string escape_markdown(std::string_view text, bool in_link) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char prev = i > 0 ? text[i - 1] : '\0';
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    bool escape = false;
    switch (c) {
      case '\\':
        // A backslash before a letter is literal in Markdown and stays single, as in "a\b"; before
        // punctuation it would vanish as an escape. At the end of the text next is '\0', which is
        // no punctuation.
        escape = is_punct(next);
        break;
      case '`':
        escape = true;
        break;
      case '*':
        escape = !(prev == ' ' && next == ' ');
        break;
      case '_':
        // An underscore inside a word, as in snake_case, or between two spaces cannot delimit
        // emphasis; "_x_" gets both of its own escaped.
        escape = !((is_alnum(prev) && is_alnum(next)) || (prev == ' ' && next == ' '));
        break;
      case '[':
        // Inside link text a bracket could end or nest the link, so it is escaped without looking
        // for a partner.
        escape = in_link || text.find(']', i) != std::string_view::npos;
        break;
      case ']':
        escape = in_link || next == '(';
        break;
      case '<':
        escape = std::isalpha(static_cast<unsigned char>(next)) || next == '/' || next == '!' ||
                 next == '?';
        break;
      case '&':
        escape = spells_entity(text, i);
        break;
      case '~':
        escape = prev == '~' || next == '~';
        break;
      default:
        break;
    }
    if (escape) out += '\\';
    out += c;
  }
  return out;
}

void MarkdownLines::flush_gap() {
  // The blank line carries the prefix of the open levels, so that a gap inside a quote does not
  // end the quote. Nothing is added at the start or after a blank line.
  if (gap_ && !out_.empty() && !out_.ends_with("\n\n")) out_ += blank_prefix() + "\n";
  gap_ = false;
}

void MarkdownLines::start_line(bool todo_line) {
  if (open_) return;
  // Without a blank line, text right after a to-do box outside a list would read as a continuation
  // of that item. Another to-do line follows directly.
  if (last_todo_line_ && !todo_line) gap_ = true;
  flush_gap();
  line_.clear();
  // Each level gives its first prefix once and rest from then on: push("- ", "  ", true) yields "-
  // a", then "  b". Nested levels that are all new put their markers on one line.
  for (Level& level : levels_) {
    line_ += level.used ? level.rest : level.first;
    level.used = true;
  }
  open_ = true;
  content_ = false;
  content_start_ = true;
  space_ = false;
  todo_line_ = todo_line;
}

std::string MarkdownLines::blank_prefix() const {
  std::string prefix;
  for (const Level& level : levels_) prefix += level.rest;
  while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
  return prefix;
}

void MarkdownLines::write_line(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out_ += line;
  out_ += '\n';
}

void MarkdownLines::text(std::string_view markdown) {
  const std::size_t begin = markdown.find_first_not_of(' ');
  if (begin == std::string_view::npos) {
    // Spaces alone never open a line; they are only remembered, and only after content, so none
    // ends up at a line's start.
    if (!markdown.empty() && content_) space_ = true;
    return;
  }
  const std::size_t end = markdown.find_last_not_of(' ') + 1;
  const std::string_view core = markdown.substr(begin, end - begin);
  start_line();
  // One space at most joins two pieces, wherever it came from: "a " followed by " b" gives "a b".
  if ((space_ || begin > 0) && content_) line_ += ' ';
  if (content_start_) {
    line_ += escape_line_start(core);
  } else {
    line_ += core;
  }
  content_ = true;
  content_start_ = false;
  space_ = end < markdown.size();
}

void MarkdownLines::marker(std::string_view markup) {
  start_line();
  if (space_ && content_) line_ += ' ';
  line_ += markup;
  content_ = true;
  // Text after a marker is no longer the first of its line, so it is not escaped as a block start.
  content_start_ = false;
  space_ = false;
}

void MarkdownLines::todo(bool checked) {
  const char* box = checked ? "[x] " : "[ ] ";
  if (open_ && content_) {
    // Three places for a box: mid-line it is bare, as the first text of a list item it follows
    // that item's own marker, and elsewhere it needs a "- " of its own to be a list item.
    marker(box);
  } else if (!levels_.empty() && levels_.back().item && !levels_.back().used) {
    start_line();
    marker(box);
  } else {
    start_line(true);
    marker(std::string("- ") + box);
  }
}

void MarkdownLines::raw_line(std::string_view line) {
  end_line();
  start_line();
  line_ += line;
  write_line(std::move(line_));
  open_ = false;
  last_todo_line_ = false;
}

void MarkdownLines::end_line() {
  if (!open_) return;
  write_line(std::move(line_));
  open_ = false;
  last_todo_line_ = todo_line_;
}

void MarkdownLines::break_line() {
  if (open_) {
    end_line();
    return;
  }
  // An empty line: nothing at the start, never two blank lines in a row.
  if (out_.empty() || out_.ends_with("\n\n") || gap_) return;
  // The item's marker is written alone, which uses up its first prefix, so the text that follows
  // is indented under the marker.
  if (!levels_.empty() && levels_.back().item && !levels_.back().used) {
    start_line();
    end_line();
    return;
  }
  out_ += blank_prefix() + "\n";
  last_todo_line_ = false;
}

void MarkdownLines::gap() {
  end_line();
  if (!out_.empty()) gap_ = true;
}

void MarkdownLines::push(std::string first, std::string rest, bool item) {
  end_line();
  flush_gap();  // a blank line before a level belongs outside it
  levels_.push_back({std::move(first), std::move(rest), item, false});
}

void MarkdownLines::pop() {
  if (levels_.empty()) return;
  // An item that got no line would vanish from the list, so its marker is written before the level
  // goes.
  if (levels_.back().item && !levels_.back().used) {
    start_line();
    content_ = true;
  }
  end_line();
  levels_.pop_back();
}

bool MarkdownLines::in_item() const {
  for (const Level& level : levels_) {
    if (level.item) return true;
  }
  return false;
}

std::string MarkdownLines::finish() {
  end_line();
  while (out_.ends_with("\n\n")) out_.pop_back();
  if (out_ == "\n") out_.clear();
  return std::move(out_);
}

}  // namespace plim::exchange
