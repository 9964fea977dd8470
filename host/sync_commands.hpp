// The page's sync commands, answered through Services::sync (the window's SyncRunner).
#pragma once

#include "host/command.hpp"

namespace plim::host {

// "sync_status" -> SyncRunner::status_text().
Answer sync_status(Call& call);
// "choose_sync_folder" -> the native folder panel: null when cancelled (or when there are no
// panels), else {"folder", "kind": "new" | "plain" | "encrypted"}; that folder is the one
// start_sync uses.
void choose_sync_folder(Call& call, const Reply& reply);
// "start_sync" {"passphrase"?: string | null; "" counts as none} -> SyncRunner::start_sync.
Answer start_sync(Call& call);
// "sync_now" -> SyncRunner::sync_now.
Answer sync_now(Call& call);
// "sync_allow_deletions" -> SyncRunner::settle_deletions(kApply): the notes another device
// removed, held back as a mass deletion, are removed here too.
Answer sync_allow_deletions(Call& call);
// "sync_keep_deleted" -> SyncRunner::settle_deletions(kKeep): those notes stay and are sent
// back to the other devices as live notes.
Answer sync_keep_deleted(Call& call);
// "stop_sync" -> SyncRunner::stop_sync.
Answer stop_sync(Call& call);
// "sync_seen" {"round"} -> true: the page has taken in the notes-changed event of that round.
Answer sync_seen(Call& call);

}  // namespace plim::host
