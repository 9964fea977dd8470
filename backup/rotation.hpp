// Which backups to keep: the rolling policy, as a pure function of their times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plim::backup {

inline constexpr std::size_t kDailyKept = 7;   // days with a backup, newest first
inline constexpr std::size_t kWeeklyKept = 4;  // weeks (Monday to Sunday, UTC) with a backup
// The newest few are kept whatever their day: a backup taken before an import or a delete must
// survive the next backup of the same day, or a mistake made twice in a day could not be undone.
inline constexpr std::size_t kRecentKept = 3;

// For backups made at times (milliseconds since the epoch, UTC; any order), true for each one
// to keep: the newest backup of each of the kDailyKept latest days that have one, the newest of
// each of the kWeeklyKept latest weeks that have one, and the kRecentKept newest of all.
std::vector<bool> backups_to_keep(const std::vector<std::int64_t>& times);

}  // namespace plim::backup
