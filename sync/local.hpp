// The store's side of a round: this device's sync settings, the note states queued for sending,
// and applying remote states in one transaction. Every call takes the store lock for its work.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "sync/crypto.hpp"
#include "sync/error.hpp"
#include "sync/note_state.hpp"

namespace plim::sync {

struct LocalSettings {
  std::string device_id;
  std::int64_t next_seq = 1;
  std::optional<std::string> folder;
  std::string key_salt;    // raw salt the kept key belongs to; empty when none is kept
  std::optional<Key> key;  // the kept derived key
  // format_text of the folder's format.json as last read or written there; nullopt: none yet.
  std::optional<std::string> folder_format;
};

Result<LocalSettings> read_settings(store::Db& db);

// Records the folder, the key to keep (nullopt keeps none) and the folder's format text. When
// the folder differs from the recorded one, what was applied from other devices is forgotten
// and every note is queued, so the first segment in a folder holds every note.
Result<void> save_settings(store::Db& db, const std::string& folder, const std::string& key_salt,
                           const std::optional<Key>& key, const std::string& folder_format);

// The folder no longer holds what this store sent: every note is queued again and the other
// devices' segments are read again.
Result<void> requeue_all(store::Db& db);

// This store file is a copy (another store with its device id writes to the folder): it becomes
// a new device (Db::become_new_sync_device).
Result<void> become_new_device(store::Db& db);

struct Pending {
  std::vector<NoteState> states;
  std::vector<std::string> vector_texts;  // the stored vector text of each, as read
  bool all = false;                       // every note the store knows is queued
};

Result<Pending> pending_states(store::Db& db);
// The current state of every note the store knows (queued or not, deletions included), for a
// segment that replaces all of this device's earlier ones; `all` is true.
Result<Pending> every_state(store::Db& db);

// After the segment numbered seq holding `sent` is in place: those notes leave the queue unless
// they changed meanwhile, and the next segment number becomes seq + 1.
Result<void> mark_sent(store::Db& db, const Pending& sent, std::int64_t seq);

// Highest segment number applied in order, per other device.
Result<std::map<std::string, std::int64_t>> applied_upto(store::Db& db);

// A mass deletion: other devices' states that would remove `removed` of the `live` notes this
// store holds: more than half of them, and at least kMassDeletionAtLeast. Only live notes count,
// on both sides: a move to the Trash removes nothing (it is undone from the Trash, on any
// device), and removing a note that is in this store's Trash already is what the Trash is for
// (another device emptied it, or its retention ran out there first). A round does not apply
// one unless told to (RoundOptions::deletions): a device that deleted by mistake, or a folder
// replaced by another one, must not empty every store that syncs with it.
inline constexpr std::int64_t kMassDeletionAtLeast = 20;
bool is_mass_deletion(std::int64_t removed, std::int64_t live);

// What an apply does with the notes the remote states would remove here (notes rows deleted).
enum class Deletions {
  kGuard,  // removes them, unless that is a mass deletion: then nothing at all is applied
  kApply,  // removes them, however many
  kList,   // applies nothing: only answers which notes they are
};

struct Applied {
  int received = 0;   // remote states that changed something
  int conflicts = 0;  // conflict copies made
  int merged = 0;     // notes whose concurrent versions merged cleanly (no copy made)
  // The notes the states would have removed, when nothing was applied (a mass deletion held by
  // Deletions::kGuard, or Deletions::kList); empty when the states were applied.
  std::vector<std::string> withheld;
};

// Merges every state (in order) and records `upto`, in one transaction; the triggers do not
// record these writes as local changes. Nothing is applied when any step fails, nor when
// `deletions` withholds them (then neither is upto recorded, so the states are read again).
Result<Applied> apply_states(store::Db& db, const std::vector<NoteState>& states,
                             const std::map<std::string, std::int64_t>& upto,
                             Deletions deletions = Deletions::kGuard);

// Records a local change of each named note that this store holds (its row stays as it is), so
// that it is sent again and outlives a concurrent deletion on other devices. Answers how many.
Result<std::int64_t> mark_edited(store::Db& db, const std::vector<std::string>& ids);

}  // namespace plim::sync
