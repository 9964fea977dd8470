// What the window needs to set sync up and take it down: what a chosen folder already holds, the
// folder the store syncs through, and forgetting it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "store/db.hpp"
#include "sync/error.hpp"

namespace plim::sync {

enum class FolderKind {
  New,        // no plim-sync/ yet: the first round creates it
  Plain,      // notes in the clear
  Encrypted,  // a passphrase (or a key kept from an earlier round) is needed
};

// Reads only format.json (never through a link, never waiting on a pipe, at most
// kMaxFormatBytes), so it may run on the window's thread. Fails with a text for the user when
// folder is not a folder, or its plim-sync/ holds a format this program cannot read.
Result<FolderKind> folder_kind(const std::filesystem::path& folder);

// The folder recorded by the last successful round; nullopt when the store syncs nowhere.
Result<std::optional<std::string>> sync_folder(store::Db& db);

// Forgets the folder, the key kept for it and the format recorded there; the notes and their
// versions stay, so syncing again later (here or elsewhere, or the same folder as it is now)
// sends them all once more and merges. Nothing in the folder is touched.
Result<void> stop_syncing(store::Db& db);

}  // namespace plim::sync
