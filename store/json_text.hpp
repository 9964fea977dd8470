// Compact JSON text of notes, written directly: the same bytes as to_json(...).dump(), without
// building a JSON tree first (for large lists).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/note.hpp"

namespace plim::store {

// Appends a JSON string literal: '"', '\\' and U+0000..U+001F escaped (\b \t \n \f \r short,
// the rest as \u00xx with lowercase hex), everything else unchanged; ill-formed UTF-8 is
// written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// {"id":…,"title":…,"body":…,"tags":[…],"pinned":…,"created_at":…,"updated_at":…}
void append_note_json(std::string& out, const Note& note);
std::string note_json_text(const Note& note);
// A JSON array of notes in the form above, no spaces or line breaks.
std::string notes_json_text(const std::vector<Note>& notes);

}  // namespace plim::store
