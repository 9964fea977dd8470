// Merging a remote note state into the local one, what a state shows as its note (the three-way
// merge of its concurrent versions), and the conflict copies a state calls for. Pure functions:
// the same inputs give the same result on every device.
#pragma once

#include <cstdint>
#include <optional>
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
// A remote state at the local vector is ignored, unless its live versions differ and their
// canonical text is the greater: then it is taken, so that two devices holding different states
// at one vector settle on the same one as soon as each reads the other's.
// Concurrent versions with equal content (or two deletions) become one with the pointwise
// maximum of their vectors (and the greater of their bases); a deletion never hides a
// concurrent edit (see resolve). The versions stay apart otherwise: what the note shows is
// worked out from them by resolve, so that every device holding the same versions shows the
// same note whatever order they arrived in.
Merged merge(const NoteState& local, const NoteState& remote);

// What a state shows as its note.
struct Resolved {
  std::optional<Content> content;  // nullopt when every version is a deletion
  // The version shown whole when the live versions do not merge (or there is one); nullptr when
  // merged or deleted.
  const Version* shown = nullptr;
  bool merged = false;  // several live versions merged cleanly into content
};

// One live version (not a deletion) is shown as it is. Several are merged three ways
// (sync/content_merge), in the order of their canonical vector texts, against one base: among
// the bases they carry, those whose vector every live version covers, the greatest (most
// changes counted, then canonical vector text, then content). With no such base, or when any
// step of the merge finds both sides changed the same lines or the title differently, the
// shown_version is shown and the others become conflict copies.
Resolved resolve(const NoteState& s);

// The notes that keep the text of every live version when they do not merge, other than the
// one shown and those that differ from it only in their place in the Trash (and times): titled
// "<title> (conflict <UTC date and time of the version>)", not pinned, with an id derived from the
// note's id and the version's vector and that vector as their own, so every device makes the same
// copy. None when the live versions merge.
std::vector<NoteState> conflict_copies(const NoteState& s, const Resolved& r);
std::vector<NoteState> conflict_copies(const NoteState& s);

// "<title> (conflict <UTC date and time, to the minute, of updated_at_ms>)".
std::string conflict_title(std::string_view title, std::int64_t updated_at_ms);

std::string conflict_copy_id(const std::string& note_id, const Vector& version_vector);

}  // namespace plim::sync
