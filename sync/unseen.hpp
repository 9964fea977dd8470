// The window's record of notes that remote states changed since the page last took them in, so
// that text the page typed over an older version never silently replaces the remote one.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/db.hpp"
#include "sync/error.hpp"

namespace plim::sync {

// Starts recording, on this store's connection only (temporary tables and triggers, nothing in
// the file), every note a round's apply inserts, updates or deletes. Call once, before rounds.
Result<void> record_remote_changes(store::Db& db);

// Gives the changes recorded since the last call the number `round`, the number the page is
// then told with its notes-changed event.
Result<void> number_remote_changes(store::Db& db, std::int64_t round);

// The page has taken in every change up to round: its later saves are edits of those versions.
Result<void> forget_remote_changes(store::Db& db, std::int64_t upto_round);

// Called before the page's text replaces note id's. When a remote state changed the note after
// the page last took it in, and the page's text is not the stored text as the page is shown it
// (bytes that are not UTF-8 as U+FFFD), the stored version is kept first as a new note "<title>
// (conflict <date>)"; when a remote state deleted it, the page's text is kept as a new note (the
// update itself then finds nothing, as before). Either way the note stops being recorded. Does
// nothing when recording was never started (plim-cli).
Result<void> keep_remote_text(store::Db& db, std::string_view id, std::string_view title,
                              std::string_view body);

}  // namespace plim::sync
