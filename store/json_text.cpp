// Direct JSON text writing for notes and strings.
#include "store/json_text.hpp"

#include "store/utf8.hpp"

namespace plim::store {

void append_json_string(std::string& out, std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string repaired;
  std::string_view text = raw;
  if (!is_valid_utf8(raw)) {
    repaired = to_valid_utf8(raw);
    text = repaired;
  }
  out += '"';
  std::size_t run = 0;  // start of the pending run of characters that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

void append_note_json(std::string& out, const Note& n) {
  out += "{\"id\":";
  append_json_string(out, n.id);
  out += ",\"title\":";
  append_json_string(out, n.title);
  out += ",\"body\":";
  append_json_string(out, n.body);
  out += ",\"tags\":[";
  for (std::size_t i = 0; i < n.tags.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, n.tags[i]);
  }
  out += "],\"pinned\":";
  out += n.pinned ? "true" : "false";
  out += ",\"created_at\":";
  out += std::to_string(n.created_at);
  out += ",\"updated_at\":";
  out += std::to_string(n.updated_at);
  out += '}';
}

std::string note_json_text(const Note& note) {
  std::string out;
  out.reserve(96 + note.id.size() + note.title.size() + note.body.size());
  append_note_json(out, note);
  return out;
}

std::string notes_json_text(const std::vector<Note>& notes) {
  std::size_t size = 2;
  for (const Note& n : notes) size += 100 + n.id.size() + n.title.size() + n.body.size();
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) out += ',';
    append_note_json(out, notes[i]);
  }
  out += ']';
  return out;
}

}  // namespace plim::store
