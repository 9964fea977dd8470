// Direct JSON text writing for notes and strings.
#include "store/json_text.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>

#include "store/utf8.hpp"

namespace plim::store {

namespace {

// Whether any of the eight bytes in word is a control character, '"', '\\' or not ASCII.
bool needs_a_look(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word;
  const std::uint64_t q = word ^ (kOnes * '"');
  const std::uint64_t b = word ^ (kOnes * '\\');
  return ((below_space | ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | word) & kHigh) != 0;
}

// Writes text escaped (without the surrounding quotes). Stops at the first ill-formed UTF-8
// sequence and answers its offset, having written everything before it; answers npos when the
// whole text was written.
std::size_t append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t n = text.size();
  std::size_t run = 0;  // start of the pending run of bytes written unchanged
  std::size_t i = 0;
  while (i < n) {
    for (std::uint64_t word; i + 8 <= n; i += 8) {
      std::memcpy(&word, text.data() + i, 8);
      if (needs_a_look(word)) break;
    }
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(text, i);
      if (len == 0) {
        out.append(text, run, i - run);
        return i;
      }
      i += len;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text, run, i - run);
    run = ++i;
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
  out.append(text, run, n - run);
  return std::string_view::npos;
}

}  // namespace

void append_json_string(std::string& out, std::string_view raw) {
  out += '"';
  if (const std::size_t bad = append_escaped(out, raw); bad != std::string_view::npos) {
    // Everything before the first ill-formed sequence is written; the rest is repaired first.
    append_escaped(out, to_valid_utf8(raw.substr(bad)));
  }
  out += '"';
}

// A large buffer is a fresh mapping whose every page faults on first write; on virtual machines
// those faults cost more than writing the text, and transparent huge pages cut their number by
// 512. The advice is only a hint.
void reserve_text(std::string& out, std::size_t size) {
  try {
    out.reserve(size);
  } catch (const std::exception&) {
    return;  // only a hint: the text grows as it is written
  }
#ifdef MADV_HUGEPAGE
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (out.capacity() < 2 * kHuge) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(out.data()) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(out.data()) + out.capacity()) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

void append_note_json(std::string& out, std::string_view id, std::string_view title,
                      std::string_view text, std::string_view tags_json, bool pinned,
                      std::int64_t created_at, std::int64_t updated_at, NoteText field) {
  char number[24];
  const auto append_number = [&](std::int64_t v) {
    const auto end = std::to_chars(number, number + sizeof number, v).ptr;
    out.append(number, end);
  };
  out += "{\"id\":";
  append_json_string(out, id);
  out += ",\"title\":";
  append_json_string(out, title);
  out += field == NoteText::kBody ? ",\"body\":" : ",\"preview\":";
  append_json_string(out, text);
  out += ",\"tags\":";
  out += tags_json;
  out += ",\"pinned\":";
  out += pinned ? "true" : "false";
  out += ",\"created_at\":";
  append_number(created_at);
  out += ",\"updated_at\":";
  append_number(updated_at);
  out += '}';
}

std::string_view list_preview(std::string_view body, std::string& scratch) {
  const auto is_mark = [](char c) {
    return c == '#' || c == '*' || c == '`' || c == '_' || c == '>' || c == '~' || c == '[' ||
           c == ']';
  };
  // A character starts at every byte that is not a UTF-8 continuation byte, so a cut there never
  // splits a well-formed sequence.
  const auto starts_char = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  std::size_t chars = 0;
  std::size_t end = 0;
  for (; end < body.size(); ++end) {
    if (is_mark(body[end])) break;
    if (starts_char(body[end]) && chars++ == kPreviewChars) return body.substr(0, end);
  }
  if (end == body.size()) return body;
  scratch.assign(body.substr(0, end));
  for (; end < body.size(); ++end) {
    const char c = body[end];
    if (is_mark(c)) continue;
    if (starts_char(c) && chars++ == kPreviewChars) break;
    scratch += c;
  }
  return scratch;
}

void append_json_string_array(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

void append_note_json(std::string& out, const Note& n) {
  std::string tags;
  append_json_string_array(tags, n.tags);
  append_note_json(out, n.id, n.title, n.body, tags, n.pinned, n.created_at, n.updated_at);
  if (n.trashed_at) {
    out.pop_back();
    out += ",\"trashed_at\":";
    out += std::to_string(*n.trashed_at);
    out += '}';
  }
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
  reserve_text(out, size);
  out += '[';
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) out += ',';
    append_note_json(out, notes[i]);
  }
  out += ']';
  return out;
}

}  // namespace plim::store
