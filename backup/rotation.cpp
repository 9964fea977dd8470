// The rolling policy: newest per day, newest per week, and the newest few.
#include "backup/rotation.hpp"

#include <algorithm>
#include <numeric>

#include "backup/names.hpp"

namespace plim::backup {
namespace {

// Weeks since the Monday before the epoch (1970-01-01 was a Thursday).
std::int64_t week_of(std::int64_t time_ms) {
  const std::int64_t d = day_of(time_ms) + 3;
  return d / 7 - (d % 7 != 0 && d < 0);
}

// Marks the newest backup of each of the first `slots` distinct periods met in `order` (newest
// first).
template <class Period>
void keep_newest_per_period(const std::vector<std::int64_t>& times,
                            const std::vector<std::size_t>& order, std::size_t slots, Period period,
                            std::vector<bool>& keep) {
  std::vector<std::int64_t> seen;
  for (const std::size_t i : order) {
    const std::int64_t p = period(times[i]);
    if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
    if (seen.size() == slots) break;
    seen.push_back(p);
    keep[i] = true;
  }
}

}  // namespace

std::vector<bool> backups_to_keep(const std::vector<std::int64_t>& times) {
  std::vector<std::size_t> order(times.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return times[a] > times[b]; });
  std::vector<bool> keep(times.size(), false);
  for (std::size_t k = 0; k < order.size() && k < kRecentKept; ++k) keep[order[k]] = true;
  keep_newest_per_period(times, order, kDailyKept, day_of, keep);
  keep_newest_per_period(times, order, kWeeklyKept, week_of, keep);
  return keep;
}

}  // namespace plim::backup
