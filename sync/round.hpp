// One sync round: send this store's queued changes as a segment, then apply every other
// device's new segments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "store/db.hpp"
#include "sync/error.hpp"

namespace plim::sync {

inline constexpr char kNeedPassphrase[] = "sync folder is encrypted: a passphrase is needed";
inline constexpr char kWrongPassphrase[] = "wrong passphrase for the sync folder";

struct RoundCounts {
  int sent = 0;       // note states written in this round's segment
  int received = 0;   // remote note states applied
  int conflicts = 0;  // conflict copies made
};

// folder must exist. The first round on a folder without plim-sync/ creates it, encrypted when
// a passphrase is given. An encrypted folder takes the passphrase, or the key kept from an
// earlier round; a missing or wrong one fails with kNeedPassphrase or kWrongPassphrase before
// anything is written. A segment that cannot be read whole is skipped and read again on a later
// round. Runs on the caller's thread; rounds on one store must not overlap.
Result<RoundCounts> run_round(store::Db& db, const std::filesystem::path& folder,
                              const std::optional<std::string>& passphrase);

}  // namespace plim::sync
