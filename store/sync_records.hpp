// What the store keeps for sync, in the store's own terms: the settings row, each note's sync
// clock, and the staging of remote states. The sync module decides what a vector or a version
// means and which state wins; the store keeps the records and writes them in one transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/error.hpp"
#include "store/note.hpp"

namespace plim::store {

// The key kept for the sync folder, with the salt it was derived for, both in the text form
// the sync module chose (never the passphrase).
struct KeptKey {
  std::string salt;
  std::string key;
};

// This store's one settings row.
struct SyncSettings {
  std::string device_id;              // random, 32 hex digits; new after a restore
  std::int64_t next_seq = 1;          // the number of this device's next segment
  std::optional<std::string> folder;  // the folder it syncs through; nullopt: none
  std::optional<KeptKey> kept_key;    // nullopt: none kept
  // The folder's format.json as this store last read or wrote it there (the sync module's
  // canonical text); nullopt: none recorded yet.
  std::optional<std::string> folder_format;
};

// A note's sync clock.
struct SyncClock {
  std::string vector;                   // its version vector, JSON text as stored
  bool deleted = false;                 // a tombstone
  std::optional<std::string> versions;  // the concurrent versions while in conflict (JSON text)
  bool pending = true;                  // its state still has to be sent
  // The base of its one version (JSON text; the versions hold their own): the state its local
  // edits started from, or the base of the version taken from the folder. nullopt: none.
  std::optional<std::string> base;
  // Changed here since its state was last taken from the folder: a further local edit keeps
  // the base. false: the next local edit records the state it starts from as the base.
  bool edited = true;
};

// What the store holds of one note for sync.
struct SyncRecord {
  std::string id;
  std::optional<Note> note;        // the notes row with its tags; nullopt: no row
  std::optional<SyncClock> clock;  // nullopt: no change of the note was ever recorded
};

// Notes to send, each with its clock (and its row when it has one).
struct SyncQueue {
  std::vector<SyncRecord> records;
  bool all = false;  // every note with a clock is among records
};

// A note in a segment that was sent, with the vector text it was read with.
struct SentNote {
  std::string id;
  std::string vector;
};

// What an applied remote state does to a note's row.
enum class RowChange {
  kKeep,    // the row (or its absence) stays
  kWrite,   // the row is written (made when missing) from SyncWrite::note
  kDelete,  // the row goes, with its tags
};

// The outcome of merging remote states into one note.
struct SyncWrite {
  std::string id;
  RowChange row = RowChange::kKeep;
  Note note;  // kWrite: title, body, pinned, created_at, updated_at, trashed_at (id unused)
  bool write_tags = false;  // kWrite: the note's tags become note.tags
  SyncClock clock;          // the clock the note has afterwards
};

// The store's side of one Db::apply_sync, handed to its function; valid only during that call
// and on its thread.
class SyncApply {
 public:
  struct Batch;  // the store's own state of the apply
  explicit SyncApply(Batch& batch) : batch_(batch) {}

  // What the store holds of note id now: as committed, not as staged by write().
  Result<SyncRecord> read(const std::string& id);
  // Stages what note w.id becomes; staged notes are written in the order staged when the
  // function returns success. Stage each note at most once.
  Result<void> write(const SyncWrite& w);
  // The number of live notes (not in the Trash) the store holds now (as committed).
  Result<std::int64_t> live_notes();
  // Nothing of this apply is written: not the notes staged, nor the segment numbers it was to
  // record. Db::apply_sync then ends its transaction as it began and answers success.
  void discard();

 private:
  Batch& batch_;
};

}  // namespace plim::store
