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

namespace plim::sync {

inline constexpr char kNeedPassphrase[] = "sync folder is encrypted: a passphrase is needed";
inline constexpr char kWrongPassphrase[] = "wrong passphrase for the sync folder";

struct RoundCounts {
  int sent = 0;       // note states written in this round's segment
  int received = 0;   // remote note states applied
  int conflicts = 0;  // conflict copies made
  // Notes the other devices removed that this round did not remove here: a mass deletion held
  // (MassDeletion::kHold). While non-zero nothing of the other devices' segments was applied;
  // the next round reads them again.
  int withheld = 0;
  int kept = 0;  // notes MassDeletion::kKeep marked as edited here, to be sent back
  std::vector<std::string> skipped;
};

// folder must exist. The first round on a folder without plim-sync/ creates it, encrypted when
// a passphrase is given. An encrypted folder takes the passphrase, or the key kept from an
// earlier round; a missing or wrong one fails with kNeedPassphrase or kWrongPassphrase before
// anything is written. A segment that cannot be read whole is skipped and read again on a later
// round. Runs on the caller's thread; rounds on one store must not overlap.
Result<RoundCounts> run_round(store::Db& db, const std::filesystem::path& folder,
                              const std::optional<std::string>& passphrase);

// A device compacts its own folder when, after a round's segment, it holds more than this many
// segments: one more segment with the current state of every note it knows, then its older
// segments removed (readers that had read only some of them, or none, converge from the new one).
// sync_bench at 10,000 notes: the round that compacts costs 259-301 ms of CPU and each other
// device then spends 318-330 ms reading every note again (4-6 s and 4 s at 100,000). Once in 64
// rounds that sent something, that is about 4 + 5 ms a round at 10,000 notes, under a fifth of
// the 50 ms a round with one change may take, while a device that starts afresh reads at most
// 64 small segments beside the full one.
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
  MassDeletion mass_deletion = MassDeletion::kHold;
};

// run_round with options; run_round uses the defaults.
Result<RoundCounts> run_round_with(store::Db& db, const std::filesystem::path& folder,
                                   const std::optional<std::string>& passphrase,
                                   const RoundOptions& options);

}  // namespace plim::sync
