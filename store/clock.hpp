// The store clock and the note identifier maker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace plim::store {

// Wall-clock milliseconds since the Unix epoch, fraction dropped; 0 before the epoch.
std::int64_t now_ms();

// A source of "now" in ms since the epoch; now_ms unless a test sets another (Db::set_clock).
using Clock = std::function<std::int64_t()>;

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// The proleptic Gregorian date of a count of days since 1970-01-01 (negative: before it).
CivilDate civil_from_days(std::int64_t days);

namespace uid {
// A new note identifier: lowercase hex of (nanoseconds << 8 | counter) followed by lowercase
// hex of a 32-bit mix of it with the process id. Thread-safe (the counter is atomic).
std::string new_id();
}  // namespace uid

}  // namespace plim::store
