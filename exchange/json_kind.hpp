// Telling the JSON exports the program reads apart by their top-level members.
#pragma once

#include <string_view>

namespace plim::exchange {

enum class JsonKind {
  kNotJson,        // does not start as a JSON array or object does
  kOwnDocument,    // this program's document, or JSON of no other kind known here
  kSimplenote,     // an object with activeNotes or trashedNotes
  kStandardNotes,  // an object with items
  kKeepNote,       // one Google Keep note (is_keep_note_shape)
};

// The kind of text, judged from the names of its top-level members only, in one pass that keeps
// no values. Text that stops being JSON part way is judged by the members before the fault (its
// reader then reports the fault).
JsonKind json_kind(std::string_view text);

}  // namespace plim::exchange
