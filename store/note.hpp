// The note record that crosses the command boundary, and its JSON form.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace plim::store {

struct Note {
  std::string id;
  std::string title;
  std::string body;
  std::vector<std::string> tags;  // stored form, sorted in byte order
  bool pinned = false;
  std::int64_t created_at = 0;  // ms since the Unix epoch
  std::int64_t updated_at = 0;
  // When the note was moved to the Trash (ms since the Unix epoch); nullopt for a live note.
  std::optional<std::int64_t> trashed_at;
};

// Which text a note's JSON object in a list carries: its body, or under "preview" the start of
// it that a list shows (list_preview in store/json_text.hpp).
enum class NoteText { kBody, kPreview };

// The seven members in declaration order: id, title, body, tags, pinned, created_at, updated_at;
// and an eighth, trashed_at, for a note in the Trash.
nlohmann::ordered_json to_json(const Note& note);

}  // namespace plim::store
