// Reading an import document: a JSON object with a "notes" array, or a bare array of notes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.hpp"

namespace plim::store {

// One note entry; every member is optional (absent and null are the same).
struct InNote {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::vector<std::string>> tags;
  std::optional<bool> pinned;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  // Set: the note goes straight to the Trash, trashed at this time (ms since the Unix epoch).
  // The import document never sets it; readers of other programs' exports do.
  std::optional<std::int64_t> trashed_at;
};

// The text every shape fault of an import document is reported with.
inline constexpr char kPayloadShapeError[] =
    "data did not match any variant of untagged enum InPayload";

// Deepest nesting of arrays and objects accepted in an import document.
inline constexpr std::size_t kMaxPayloadDepth = 256;

// Parses the whole text (trailing whitespace allowed). Errors: the JSON reader's message
// (naming line and column) for text that is not JSON, a nesting-depth message naming line
// and column, or kPayloadShapeError for JSON of any other shape, including a known member
// given twice in one object. Never throws.
Result<std::vector<InNote>> parse_import_payload(std::string_view payload);

}  // namespace plim::store
