// Three-way merge of a note's content: two versions against the base both were edited from.
#pragma once

#include <optional>

#include "sync/note_state.hpp"

namespace plim::sync {

// The content holding both sides' changes to base: the title and pinned of the side that changed
// them, the body's line merge (sync/text_merge), the tags both sides added or removed applied to
// the base's, the earlier created_at and the later updated_at, and trashed_at as merge_trashed
// (content_merge.cpp) decides: a side that stayed live and edited the note brings it out of
// the Trash; two moves into it keep it there. nullopt when the two changed the title
// differently or the same (or adjacent) lines of the body.
std::optional<Content> merge_content(const Base& base, const Content& ours, const Content& theirs);

}  // namespace plim::sync
