// A note's whole replicated state: its version vector and its versions (one, or several
// concurrent ones while in conflict), as held in a segment and in the local sync tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/note_limits.hpp"
#include "sync/vector.hpp"

namespace plim::sync {

// The note's fields other than its id.
struct Content {
  std::string title;
  std::string body;
  std::vector<std::string> tags;  // stored form, sorted
  bool pinned = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // When the note was moved to the Trash (ms); nullopt for a live note. A segment written
  // before the Trash travelled has no such member: its notes are live.
  std::optional<std::int64_t> trashed_at = std::nullopt;

  bool operator==(const Content&) const = default;
};

// The note as it stood when a version's edits began (the state last taken from the folder),
// at that state's vector: the common ancestor a concurrent version is merged against.
struct Base {
  Vector vector;
  std::string title;
  std::string body;
  std::vector<std::string> tags;  // stored form, sorted
  bool pinned = false;
  std::optional<std::int64_t> trashed_at =
      std::nullopt;  // nullopt: live (and for bases written before)

  bool operator==(const Base&) const = default;
};

// One version: the vector at which it was written, its content or a deletion, and the base its
// edits started from (none for a deletion, a new note, or a version written before bases).
struct Version {
  Vector vector;
  bool deleted = false;
  Content content;  // empty when deleted
  std::optional<Base> base;

  bool operator==(const Version&) const = default;
};

struct NoteState {
  std::string id;
  Vector vector;                  // everything this state has seen of the note
  std::vector<Version> versions;  // none is covered by another; sorted by canonical vector text

  bool operator==(const NoteState&) const = default;
};

nlohmann::json to_json(const NoteState& s);
nlohmann::json to_json(const Base& b);
// nullopt when the JSON is not a base: an object with "vector", "title", "body", "tags" (an
// array of strings, kept sorted) and "pinned", and optionally "trashed_at" (an integer; null or
// absent: live).
std::optional<Base> base_from_json(const nlohmann::json& j);
// nullopt when the JSON is not a note state.
std::optional<NoteState> note_state_from_json(const nlohmann::json& j);

// Limits on a note state read from the folder, which other machines and other programs write:
// the limits of a note (store/note_limits.hpp) that sync holds (an id, the whole text of a
// version, its times), and at most kMaxVectorDevices devices in a vector and versions in a state
// (each device that ever changed the note is one; a store gets a new device id only when it is
// restored or found to be a copy).
inline constexpr std::size_t kMaxNoteIdBytes = store::kMaxIdBytes;
inline constexpr std::size_t kMaxNoteBytes = store::kMaxNoteBytes;
inline constexpr std::size_t kMaxVectorDevices = 1024;
inline constexpr std::int64_t kMinTimeMs = store::kMinTimeMs;
inline constexpr std::int64_t kMaxTimeMs = store::kMaxTimeMs;

// Makes a note state read from the folder one the store can take: tags in their stored form
// (store::normalize_tag, empty ones dropped, sorted, each once), as a local edit would store
// them. Answers false, leaving s unspecified and the reason in *why (when given), when the state
// is beyond the limits above (store::sync_beyond_limits for its id and each version's whole text,
// then times and vectors): such a state is left out and the rest of its segment applied. A state
// beyond only a limit of one field (its title, a tag, the number of tags), which older versions
// stored and sent, is admitted: the state each store sends (prepare_sent_state) is one every
// other admits, and nothing those versions synced is lost.
bool admit_remote_state(NoteState& s, std::string* why = nullptr);

// Makes this store's state of a note one that every store admits: times outside the years 1 to
// 9999 (which older versions stored from imports) brought within them. Answers why the note
// cannot be sent (store::sync_beyond_limits), nullopt when it can.
std::optional<std::string> prepare_sent_state(NoteState& s);

// "note "<title>" (<id>)", both cut (store::short_title): a note named in a round's lines.
std::string named_note(const NoteState& s);

// The version shown as the note: among those not deleted, a live one before one in the Trash
// (an edit beats a move to the Trash as it beats a deletion), then the latest updated_at (ties
// broken by the vector's canonical text); nullptr when every version is a deletion.
const Version* shown_version(const NoteState& s);

}  // namespace plim::sync
