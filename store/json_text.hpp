// Compact JSON text of notes, written directly: the same bytes as to_json(...).dump(), without
// building a JSON tree first (for large lists).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/note.hpp"

namespace plim::store {

// Appends a JSON string literal: '"', '\\' and U+0000..U+001F escaped (\b \t \n \f \r short,
// the rest as \u00xx with lowercase hex), everything else unchanged; ill-formed UTF-8 is
// written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Reserves room for `size` bytes in out if it can, asking the system for huge pages when the
// buffer is large: filling tens of megabytes is otherwise dominated by page faults. Only a
// hint: a reservation that fails is skipped.
void reserve_text(std::string& out, std::size_t size);

// ["…","…"]: each item written as append_json_string writes it.
void append_json_string_array(std::string& out, const std::vector<std::string>& items);

// {"id":…,"title":…,"body":…,"tags":[…],"pinned":…,"created_at":…,"updated_at":…}, and
// "trashed_at":… last for a note in the Trash.
void append_note_json(std::string& out, const Note& note);
// The same object from a note's parts; tags_json is the tags' array text, copied as it is. With
// NoteText::kPreview, `text` is written under "preview" in place of "body".
void append_note_json(std::string& out, std::string_view id, std::string_view title,
                      std::string_view text, std::string_view tags_json, bool pinned,
                      std::int64_t created_at, std::int64_t updated_at,
                      NoteText field = NoteText::kBody);
// The characters a note list shows of a body: the body without the Markdown marks # * ` _ > ~ [ ],
// cut after kPreviewChars characters (code points). Answers a view of body when no mark had to be
// taken out, otherwise of scratch, which it fills.
inline constexpr std::size_t kPreviewChars = 70;
std::string_view list_preview(std::string_view body, std::string& scratch);
std::string note_json_text(const Note& note);
// A JSON array of notes in the form above, no spaces or line breaks.
std::string notes_json_text(const std::vector<Note>& notes);

}  // namespace plim::store
