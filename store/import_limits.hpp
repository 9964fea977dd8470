// Import entries held to the limits of a note: what every import does before the store keeps its
// notes, and the store's own last check.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "store/import_payload.hpp"

namespace plim::store {

// What hold_to_limits did to one entry.
struct LimitFinding {
  std::size_t index = 0;  // the entry's place among the entries as they were given
  bool dropped = false;   // the entry was taken out; otherwise tags were left out of it
  std::string reason;     // "its text is larger than 16 MiB", "a tag left out: …"
  std::string title;      // the entry's title, its first 60 characters (to name it by)
};

// Brings import entries within the limits of a note (note_limits.hpp), in place:
// - an id that cannot name a note (empty, longer than kMaxIdBytes, not UTF-8) is dropped, so
//   the store makes a new one, as for notes from other programs' exports;
// - times are brought into the years 1 to 9999 (clamp_time);
// - tags become their stored form (normalize_tag), each once; a tag beyond the limit is left out
//   of its note, and so are the tags after the first kMaxTags;
// - an entry still beyond the limits (its title, its whole text) is taken out.
// Answers what was left out, in the entries' order: one finding per tag left out (tags beyond
// kMaxTags: one finding for all of them) and one per entry taken out.
std::vector<LimitFinding> hold_to_limits(std::vector<InNote>& entries);

// Why an entry is beyond the limits as hold_to_limits leaves them (its id, a tag, the number of
// tags, its title or whole text); times are not looked at: the store clamps them. nullopt when it
// is within them.
std::optional<std::string> entry_beyond_limits(const InNote& entry);

}  // namespace plim::store
