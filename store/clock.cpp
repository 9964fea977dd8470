// Store clock and identifier maker.
#include "store/clock.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace plim::store {

namespace {

// Supplies wall-clock times, note identifiers and calendar dates. new_id joins now_ns with this
// process-wide counter and the process id, while civil_from_days is pure arithmetic that reads no
// clock.
std::atomic<std::uint64_t> g_counter{0};

// Nanoseconds since the epoch, wrapping into 64 bits; 0 before the epoch.
std::uint64_t now_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

namespace uid {

std::string new_id() {
  const std::uint64_t t = now_ns();
  // Relaxed order is enough: threads need only distinct values, and no other data is published
  // through the counter.
  const std::uint64_t n = g_counter.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t a = (t << 8) | n;
  const std::uint32_t low = static_cast<std::uint32_t>(a);
  const std::uint32_t b =
      (low * std::uint32_t{0x7F4A7C15}) ^ static_cast<std::uint32_t>(::getpid());
  // At most 16 and 8 hex digits plus the terminator, 25 bytes, so nothing is cut.
  char buf[40];
  const int len = std::snprintf(buf, sizeof buf, "%llx%x", static_cast<unsigned long long>(a),
                                static_cast<unsigned>(b));
  return std::string(buf, static_cast<std::size_t>(len));
}

}  // namespace uid
CivilDate civil_from_days(std::int64_t days) {
  // Counts from 0000-03-01 instead, so that a leap day falls at the end of its year.
  days += 719468;
  // Division truncates toward zero, so negative days are shifted to round down: -1 gives era -1,
  // not 0.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next calendar year. Day 0 gives era 4, yoe 369, doy 306 and
  // mp 10, hence 369 + 1600 + 1 = 1970, January 1.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace plim::store
