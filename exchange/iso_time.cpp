// ISO 8601 times over std::chrono's civil calendar.
#include "exchange/iso_time.hpp"

#include <chrono>
#include <cstdio>

namespace plim::exchange {

namespace {

using namespace std::chrono;

// Reads exactly n digits at text[pos], advancing pos.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t n) {
  // The whole field has to fit and hold only '0' to '9', so a sign or a blank is refused. pos
  // moves only on success.
  if (pos + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return value;
}

// Leaves pos alone when c is not next, so callers can try several characters in turn with ||.
bool take(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

std::string format_iso_ms(std::int64_t ms) {
  const sys_time<milliseconds> t{milliseconds{ms}};
  // floor, not truncation, keeps the time of day non-negative before the epoch: -1 ms falls on
  // 1969-12-31 with 86,399,999 ms left, written as 23:59:59.999.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.subseconds().count()));
  return buf;
}

std::optional<std::int64_t> parse_iso_time(std::string_view text) {
  std::size_t pos = 0;
  const auto y = digits(text, pos, 4);
  if (!y || !take(text, pos, '-')) return std::nullopt;
  const auto mo = digits(text, pos, 2);
  if (!mo || !take(text, pos, '-')) return std::nullopt;
  const auto d = digits(text, pos, 2);
  if (!d) return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)},
                           day{static_cast<unsigned>(*d)}};
  // Refuses month 13 or 2023-02-29 before the date is turned into a day count.
  if (!ymd.ok()) return std::nullopt;
  std::int64_t ms = duration_cast<milliseconds>(sys_days{ymd}.time_since_epoch()).count();
  if (pos == text.size()) return ms;

  if (!take(text, pos, 'T') && !take(text, pos, 't') && !take(text, pos, ' ')) return std::nullopt;
  const auto h = digits(text, pos, 2);
  if (!h || !take(text, pos, ':')) return std::nullopt;
  const auto mi = digits(text, pos, 2);
  if (!mi || *h > 23 || *mi > 59) return std::nullopt;
  int s = 0, frac_ms = 0;
  if (take(text, pos, ':')) {
    const auto sec = digits(text, pos, 2);
    if (!sec || *sec > 60) return std::nullopt;  // 60: a leap second, read as the next one
    s = *sec;
    if (take(text, pos, '.') || take(text, pos, ',')) {
      std::size_t n = 0;
      for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++n) {
        // Digits past the third are consumed but not added, so a long fraction cannot overflow
        // frac_ms. n still counts them, which keeps the padding below from running.
        if (n < 3) frac_ms = frac_ms * 10 + (text[pos] - '0');
      }
      if (n == 0) return std::nullopt;
      // Scales a short fraction to ms: ".5" goes 5, 50, 500.
      for (; n < 3; ++n) frac_ms *= 10;
    }
  }
  // With s at 60, 23:59:60 adds 86,400 seconds, which is the next day's midnight.
  ms += ((*h * 60 + *mi) * 60 + s) * std::int64_t{1000} + frac_ms;
  if (pos == text.size()) return ms;
  if (take(text, pos, 'Z') || take(text, pos, 'z')) {
    return pos == text.size() ? std::optional(ms) : std::nullopt;
  }
  // text[pos] exists here, because the end of the text returned above.
  const bool east = text[pos] == '+';
  if (!east && text[pos] != '-') return std::nullopt;
  ++pos;
  const auto oh = digits(text, pos, 2);
  if (!oh || *oh > 23) return std::nullopt;
  int om = 0;
  if (pos < text.size()) {
    // The colon is optional, so the result is ignored; "+05:" still fails, as two digits must
    // follow.
    take(text, pos, ':');
    const auto m = digits(text, pos, 2);
    if (!m || *m > 59) return std::nullopt;
    om = *m;
  }
  if (pos != text.size()) return std::nullopt;
  const std::int64_t offset = (*oh * 60 + om) * std::int64_t{60000};
  // A zone east of UTC is ahead of it, so its offset is taken off: 12:00+02:00 is 10:00 UTC.
  return east ? ms - offset : ms + offset;
}

}  // namespace plim::exchange
