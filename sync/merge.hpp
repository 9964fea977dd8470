// Merging a remote note state into the local one, and the conflict copies a state calls for.
// Pure functions: the same inputs give the same result on every device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sync/note_state.hpp"

namespace plim::sync {

enum class MergeKind {
  kIgnore,  // the remote state is equal to or older than the local one: nothing changes
  kTake,    // the remote state has seen all of the local one: it replaces it
  kMerge,   // concurrent: the versions neither side has seen superseded are kept together
};

struct Merged {
  MergeKind kind;
  NoteState state;  // the resulting state (the local one when ignored)
};

// local may have no versions (a note this store never had); remote must have at least one.
// Concurrent versions with equal content (or two deletions) become one with the pointwise
// maximum of their vectors; a deletion never hides a concurrent edit (see shown_version).
Merged merge(const NoteState& local, const NoteState& remote);

// The notes that keep the text of every version not deleted and not shown: titled
// "<title> (conflict <UTC date and time of the version>)", not pinned, with an id derived from
// the note's id and the version's vector and that vector as their own, so every device makes
// the same copy.
std::vector<NoteState> conflict_copies(const NoteState& s);

// "<title> (conflict <UTC date and time, to the minute, of updated_at_ms>)".
std::string conflict_title(std::string_view title, std::int64_t updated_at_ms);

std::string conflict_copy_id(const std::string& note_id, const Vector& version_vector);

}  // namespace plim::sync
