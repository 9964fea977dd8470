// One sync round: send this store's queued changes as a segment, then apply every other
// device's new segments.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "sync/error.hpp"
#include "sync/folder.hpp"

namespace plim::sync {

inline constexpr char kNeedPassphrase[] = "sync folder is encrypted: a passphrase is needed";
inline constexpr char kWrongPassphrase[] = "wrong passphrase for the sync folder";
// The folder this store synced through no longer looks as it did: its plim-sync/ or its
// format.json is gone (a share not mounted, a folder emptied or replaced), or its format
// changed (another salt, or encryption switched off). Nothing is read or written there; the
// user stops syncing and chooses the folder again to take it as it is now (or to re-key).
inline constexpr char kSyncRootMissing[] =
    "the sync folder's plim-sync/ is missing (a share not mounted, or a folder emptied?); stop "
    "syncing and choose the folder again to start it anew: ";
inline constexpr char kFormatMissing[] =
    "the sync folder's format.json is missing; stop syncing and choose the folder again to "
    "start it anew: ";
inline constexpr char kFolderFormatChanged[] =
    "the sync folder's format.json changed since this store last synced there (another key, or "
    "encryption switched off); stop syncing and choose the folder again to use it as it is now";

struct RoundCounts {
  int sent = 0;       // note states written in this round's segments
  int received = 0;   // remote note states applied
  int conflicts = 0;  // conflict copies made
  int merged = 0;     // notes whose concurrent edits merged three ways, no copy
  // Notes the other devices removed that this round did not remove here: a mass deletion held
  // (MassDeletion::kHold). While non-zero nothing of the other devices' segments was applied;
  // the next round reads them again.
  int withheld = 0;
  int kept = 0;  // notes MassDeletion::kKeep marked as edited here, to be sent back
  std::vector<std::string> skipped;  // one line per part of the folder the round skipped
};

// folder must exist. The first round on a folder without plim-sync/ creates it, encrypted when
// a passphrase is given. On the folder it synced through before, the store expects the
// format.json it recorded there: a missing plim-sync/ or format.json, or another format, fails
// with kSyncRootMissing, kFormatMissing or kFolderFormatChanged, so a store that keeps a key
// never sends in the clear. When the folder no longer holds this device's newest segment, every
// note is sent again; when it holds a newer one that opens as this device's own, this store file
// is a copy and becomes a new device first (Db::become_new_sync_device). An encrypted folder
// takes the passphrase, or the key kept from an earlier round; a missing or wrong one fails with
// kNeedPassphrase or kWrongPassphrase before anything is written. A segment that cannot be read
// whole is skipped and read again on a later round. Whatever else the folder holds (links, pipes,
// devices, oversized or foreign files, other names) is never followed, opened or waited on: the
// round skips it, says so in skipped (a segment modified less than kArrivingSeconds ago is taken
// as still arriving and not said), and applies the rest; it writes and removes only inside
// plim-sync/'s real folders. Also said there: this device's newest segment gone from the folder,
// and another device whose folder holds less than this store applied from it, or misses a
// segment later ones follow. Fails when plim-sync/ or its format.json is anything but a real
// folder and a readable file. Runs on the caller's thread; rounds on one store must not overlap.
Result<RoundCounts> run_round(store::Db& db, const std::filesystem::path& folder,
                              const std::optional<std::string>& passphrase);

// A device compacts its own folder when, after a round's segment, it holds more than this many
// segments: one more segment with the current state of every note it knows, then its older
// segments removed (readers that had read only some of them, or none, converge from the new one).
// sync_bench at 10,000 notes: the round that compacts costs 259-301 ms of CPU and each other
// device then spends 318-330 ms reading every note again (4-6 s and 4 s at 100,000). Once in 64
// rounds that sent something, that is about 4 + 5 ms a round at 10,000 notes, under a fifth of
// the 50 ms a round with one change may take, while a device that starts afresh reads at most
// 64 small segments beside the full one. The segments of a batch each count (a state larger than
// kMaxSegmentBytes is written as several), so a store whose whole state needs more than 64 of
// them (4 GiB) would compact in every round that sends.
inline constexpr std::size_t kCompactAbove = 64;

// What a round does when the other devices' segments would remove more than half of the notes
// this store holds, and at least kMassDeletionAtLeast of them (sync/local.hpp).
enum class MassDeletion {
  kHold,   // applies none of those segments, and answers how many notes they remove (withheld)
  kApply,  // removes the notes here too
  // Keeps them: before sending, every note those segments would remove is marked as edited here,
  // so it is sent back as a live note and, as an edit beats a concurrent deletion, stays live
  // on every device. The rest of the segments is then applied.
  kKeep,
};

struct RoundOptions {
  std::size_t compact_above = kCompactAbove;
  std::size_t segment_bytes = kMaxSegmentBytes;  // the largest segment file written
  MassDeletion mass_deletion = MassDeletion::kHold;
};

// run_round with options; run_round uses the defaults.
Result<RoundCounts> run_round_with(store::Db& db, const std::filesystem::path& folder,
                                   const std::optional<std::string>& passphrase,
                                   const RoundOptions& options);

}  // namespace plim::sync
