// Telling the JSON exports the program reads apart by their top-level members.
#pragma once

#include <cstddef>
#include <string_view>

namespace plim::exchange {

enum class JsonKind {
  kNotJson,        // not JSON: neither an array or object (as far as it goes) nor a whole value
  kOwnDocument,    // this program's document, or JSON of no other kind known here
  kSimplenote,     // an object with activeNotes or trashedNotes
  kStandardNotes,  // an object with items
  kKeepNote,       // one Google Keep note (is_keep_note_shape)
  kTooManyValues,  // holds more than the values allowed (the pass stops at the one past)
};

// The kind of text, judged from the names of its top-level members only, in one pass that keeps
// no values but counts them all (each scalar, array and object is one). Text that starts as an
// array or object and stops being JSON part way is judged by the members before the fault (its
// reader then reports the fault); any other text is JSON only when it is one whole value (true,
// "", 5), which is this program's document in the wrong shape.
JsonKind json_kind(std::string_view text, std::size_t max_values);

}  // namespace plim::exchange
