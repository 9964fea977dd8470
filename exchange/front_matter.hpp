// A note as a Markdown file: YAML front matter, then the body; and reading such files back,
// also the forms other programs write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/note.hpp"

namespace plim::exchange {

// The file text of a note: "---\n", the members id, title, tags (a flow list), pinned, created and
// updated (format_iso_ms) one a line, "---\n", then the body byte for byte. Strings are written
// double-quoted, so any title reads back as the same text; ill-formed UTF-8 in them becomes
// U+FFFD.
std::string note_file_text(const store::Note& note);

// What a file's front matter says; each member absent when the front matter does not say it in
// a form that is understood.
struct FrontMatter {
  std::optional<std::string> id;     // "id", when a non-empty text
  std::optional<std::string> title;  // "title", when a text (empty included)
  // "tags" as a list, or as one text of names split at commas (or, without commas, at white
  // space) each without its leading '#', also the unquoted "tags: #a #b" that YAML reads as a
  // comment. Names are trimmed of blanks; empty ones are dropped.
  std::optional<std::vector<std::string>> tags;
  std::optional<bool> pinned;  // "pinned" as a YAML boolean (true/false, yes/no, on/off)
  // "created" or else "created_at", and "updated" or else "updated_at"; "date" fills either when
  // missing. An ISO 8601 time (parse_iso_time), or a number: ms since the epoch, or seconds when
  // below 10^11.
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> updated;
};

struct NoteFile {
  // nullopt when the file has no front matter, or one that is not a YAML mapping (broken YAML,
  // say): then it is all in body.
  std::optional<FrontMatter> front;
  std::string body;  // the text after the front matter's closing line, byte for byte
};

// Splits a file's text. Front matter is a first line "---" and the text up to the next line
// "---" or "..." (lines may end in "\r\n"); a UTF-8 byte order mark before it is dropped. Never
// throws.
NoteFile read_note_file(std::string_view text);

}  // namespace plim::exchange
