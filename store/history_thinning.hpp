// Which states of a note's history thinning keeps, by their age.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace plim::store::history {

inline constexpr std::int64_t kMinute = 60'000;
inline constexpr std::int64_t kHour = 60 * kMinute;
inline constexpr std::int64_t kDay = 24 * kHour;
inline constexpr std::int64_t kWeek = 7 * kDay;

// A text replaced after standing this long becomes a state; a shorter-lived one does not.
inline constexpr std::int64_t kStood = kMinute;

// One state as thinning sees it.
struct Dated {
  std::int64_t revision;
  std::int64_t saved_at;  // ms
};

// The revisions to drop from one note's states (any order) at time now: every state younger
// than a day stays; older than that, at most one per clock hour while younger than 7 days, one
// per day while younger than 90 days, and one per week after, the newest of each. Periods are
// fixed on the epoch, so thinning again later never drops what an earlier thinning kept
// within the same period.
std::vector<std::int64_t> to_drop(std::span<const Dated> states, std::int64_t now);

}  // namespace plim::store::history
