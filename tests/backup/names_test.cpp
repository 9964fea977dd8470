// Backup names and the rolling policy, as tables of dates.
#include "backup/names.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "backup/rotation.hpp"

namespace plim::backup {
namespace {

TEST(BackupNames, RoundTrip) {
  const struct {
    std::int64_t time_ms;
    unsigned serial;
    const char* name;
  } cases[] = {
      {0, 0, "plim-1970-01-01-000000.db"},
      {1'765'876'500'999, 0, "plim-2025-12-16-091500.db"},  // milliseconds are dropped
      {1'765'876'500'000, 2, "plim-2025-12-16-091500-2.db"},
      {951'782'400'000, 0, "plim-2000-02-29-000000.db"},
      {253'402'300'799'000, 0, "plim-9999-12-31-235959.db"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup_file_name(c.time_ms, c.serial), c.name);
    // The name holds whole seconds, so the time comes back rounded down: 1765876500999 / 1000 *
    // 1000 is 1765876500000. The serial does not come back at all; the name ending in -2 parses to
    // the same time as the one without a serial.
    EXPECT_EQ(parse_backup_name(c.name), c.time_ms / 1000 * 1000) << c.name;
  }
  // Each name breaks one part of the format: a suffix after .db, month 13, 30 February, 24:60 as a
  // time, a serial of 0 or with no digits, a path in front, a time of five digits, a stray letter.
  // A name that parsed by mistake would be counted, and could be pruned, as a backup.
  for (const char* not_a_backup :
       {"plim.db", "plim-2025-12-16-091500.db-journal", "plim-2025-13-01-000000.db",
        "plim-2025-02-30-000000.db", "plim-2025-12-16-246000.db", "plim-2025-12-16-091500-0.db",
        "plim-2025-12-16-091500-.db", "../plim-2025-12-16-091500.db", ".making-1-0.db",
        "plim-2025-12-16-09150.db", "plim-2025-12-16-091500x.db"}) {
    EXPECT_FALSE(parse_backup_name(not_a_backup)) << not_a_backup;
  }
}

// "2026-12-16 09:15" as milliseconds, for readable tables.
std::int64_t at(const std::string& when) {
  // The text is cut at fixed positions: ten characters of date, the hour at 11 and the minute at
  // 14. "2026-12-16 09:15" becomes plim-2026-12-16-091500.db, so table entries must keep exactly
  // this shape.
  const std::string name =
      "plim-" + when.substr(0, 10) + "-" + when.substr(11, 2) + when.substr(14, 2) + "00.db";
  // value() throws when the name does not parse, so a mistyped date in the table fails the test
  // instead of passing as some other time.
  return parse_backup_name(name).value();
}

// The rules add up: a backup stays when any one of them picks it. With five on one day, the daily
// and weekly rules pick only 12:00, and the newest-three rule adds 11:00 and 10:00. In the weekly
// case the daily rule reaches further back than the four weeks do, so only the eighth backup goes.
// The tables list times both oldest first and newest first.
TEST(BackupRotation, KeepsSevenDailyFourWeeklyAndTheNewestThree) {
  const struct {
    const char* what;
    std::vector<std::string> backups;
    std::set<std::string> kept;
  } cases[] = {
      {"a few: all kept",
       {"2026-12-16 09:00", "2026-12-15 09:00"},
       {"2026-12-16 09:00", "2026-12-15 09:00"}},
      {"many in one day: the newest three",
       {"2026-12-16 08:00", "2026-12-16 09:00", "2026-12-16 10:00", "2026-12-16 11:00",
        "2026-12-16 12:00"},
       {"2026-12-16 10:00", "2026-12-16 11:00", "2026-12-16 12:00"}},
      {"one a day for twelve days (Thursday 2026-12-17 back to Sunday 2026-12-06): seven days, "
       "and the newest of the week before",
       {"2026-12-17 09:00", "2026-12-16 09:00", "2026-12-15 09:00", "2026-12-14 09:00",
        "2026-12-13 09:00", "2026-12-12 09:00", "2026-12-11 09:00", "2026-12-10 09:00",
        "2026-12-09 09:00", "2026-12-08 09:00", "2026-12-07 09:00", "2026-12-06 09:00"},
       {"2026-12-17 09:00", "2026-12-16 09:00", "2026-12-15 09:00", "2026-12-14 09:00",
        "2026-12-13 09:00", "2026-12-12 09:00", "2026-12-11 09:00",
        // weeks: 14–20 Dec (17th), 7–13 Dec (13th), 30 Nov–6 Dec (6th)
        "2026-12-06 09:00"}},
      {"weekly over two months: four weeks",
       {"2026-12-16 09:00", "2026-12-09 09:00", "2026-12-02 09:00", "2026-11-25 09:00",
        "2026-11-18 09:00", "2026-11-11 09:00", "2026-11-04 09:00", "2026-10-28 09:00"},
       {"2026-12-16 09:00", "2026-12-09 09:00", "2026-12-02 09:00", "2026-11-25 09:00",
        // days: seven distinct days are the eight above minus the oldest
        "2026-11-18 09:00", "2026-11-11 09:00", "2026-11-04 09:00"}},
      {"a long gap: old days still count as the last seven",
       {"2026-12-16 09:00", "2025-01-10 09:00", "2025-01-09 09:00", "2024-06-01 09:00"},
       {"2026-12-16 09:00", "2025-01-10 09:00", "2025-01-09 09:00", "2024-06-01 09:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int64_t> times;
    for (const auto& b : c.backups) times.push_back(at(b));
    // The result has one flag per time, in the order given, so index i below stands for the same
    // backup in keep, times and c.backups.
    const std::vector<bool> keep = backups_to_keep(times);
    std::set<std::string> kept;
    for (std::size_t i = 0; i < keep.size(); ++i) {
      if (keep[i]) kept.insert(c.backups[i]);
    }
    // Comparing sets leaves the order of the table out of the result.
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
}  // namespace plim::backup
