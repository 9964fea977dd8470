// Backup names to and from times, with the proleptic Gregorian calendar.
#include "backup/names.hpp"

#include <cstdio>

#include "store/clock.hpp"

namespace plim::backup {
namespace {

// Years are counted from March, so a leap day falls at the very end of a year and month lengths
// follow one formula. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
// 146097 + 135080 is 719468, so the result is day 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 first makes the division round down for negative years: y = -1 gives era -1
  // and yoe 399, keeping yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Rounds toward minus infinity for a positive b, where plain division rounds toward zero: -1 over
// 1000 gives -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && a < 0); }

// Reads exactly n decimal digits from text at pos.
std::optional<unsigned> digits(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return v;
}

}  // namespace

std::int64_t day_of(std::int64_t time_ms) { return floor_div(time_ms, 86'400'000); }

std::string backup_file_name(std::int64_t time_ms, unsigned serial) {
  // Rounding down keeps times before 1970 on the right day: -1 ms is second -1, day -1 and s =
  // 86399, hence 1969-12-31-235959.
  const std::int64_t secs = floor_div(time_ms, 1000);
  const store::CivilDate c = store::civil_from_days(floor_div(secs, 86400));
  const std::int64_t s = secs - floor_div(secs, 86400) * 86400;
  char buf[64];
  std::snprintf(buf, sizeof buf, "plim-%04lld-%02u-%02u-%02lld%02lld%02lld",
                static_cast<long long>(c.year), c.month, c.day, static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  std::string name = buf;
  if (serial != 0) name += "-" + std::to_string(serial);
  return name + ".db";
}

std::optional<std::int64_t> parse_backup_name(std::string_view name) {
  // plim-YYYY-MM-DD-HHMMSS[-N].db
  if (!name.starts_with("plim-") || !name.ends_with(".db")) return std::nullopt;
  const auto y = digits(name, 5, 4), mo = digits(name, 10, 2), d = digits(name, 13, 2);
  const auto h = digits(name, 16, 2), mi = digits(name, 18, 2), s = digits(name, 20, 2);
  if (!y || !mo || !d || !h || !mi || !s || name[9] != '-' || name[12] != '-' || name[15] != '-') {
    return std::nullopt;
  }
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 59)
    return std::nullopt;
  // Cannot underflow: positions 20 and 21 are known to be digits, so the closing ".db" starts at
  // 22 or later.
  std::string_view rest = name.substr(22, name.size() - 22 - 3);
  if (!rest.empty()) {
    // Allows "-1" to "-99999". Refusing a leading zero gives each serial one spelling, and the
    // length limit keeps digits() from overflowing.
    if (rest.size() < 2 || rest[0] != '-' || rest[1] == '0' || rest.size() > 6) return std::nullopt;
    if (!digits(rest, 1, rest.size() - 1)) return std::nullopt;
  }
  const std::int64_t days = days_from_civil(*y, *mo, *d);
  // An impossible day runs into the next month: 30 February 2026 counts as 2 March, and 2 differs
  // from 30.
  if (store::civil_from_days(days).day != *d) return std::nullopt;  // 31 February and the like
  // The serial is left out, so backups made within one second parse to the same time and callers
  // must order them by name.
  return ((days * 24 + *h) * 60 + *mi) * 60'000 + static_cast<std::int64_t>(*s) * 1000;
}

}  // namespace plim::backup
