// The age-based keep rule of note history.
#include "store/history_thinning.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace plim::store::history {

std::vector<std::int64_t> to_drop(std::span<const Dated> states, std::int64_t now) {
  std::vector<Dated> sorted(states.begin(), states.end());
  // Newest first, so the first state met in a period is the one kept.
  std::sort(sorted.begin(), sorted.end(), [](const Dated& a, const Dated& b) {
    return a.saved_at != b.saved_at ? a.saved_at > b.saved_at : a.revision > b.revision;
  });
  std::set<std::pair<std::int64_t, std::int64_t>> periods;  // (period length, index) kept
  std::vector<std::int64_t> drop;
  for (const Dated& s : sorted) {
    const std::int64_t age = now - s.saved_at;
    // Also keeps states dated after now, whose age is negative.
    if (age < kDay) continue;
    const std::int64_t period = age < 7 * kDay ? kHour : age < 90 * kDay ? kDay : kWeek;
    // Division rounds towards zero, so times before 1970 share the index -1 instead of mixing with
    // period 0.
    const std::int64_t index = s.saved_at >= 0 ? s.saved_at / period : -1;
    if (!periods.emplace(period, index).second) drop.push_back(s.revision);
  }
  return drop;
}

}  // namespace plim::store::history
