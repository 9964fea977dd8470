// Backup file names: "plim-YYYY-MM-DD-HHMMSS.db" in UTC, with "-N" before ".db" when several are
// made within one second. The name alone carries the backup's time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plim::backup {

// The name of a backup made at time_ms (milliseconds since the Unix epoch, UTC); serial 0 gives
// no "-N" part.
std::string backup_file_name(std::int64_t time_ms, unsigned serial = 0);

// The time (whole seconds, in milliseconds) a backup name stands for, or nullopt when name is
// not a backup name. Names with a folder part are never backup names.
std::optional<std::int64_t> parse_backup_name(std::string_view name);

// Days since 1970-01-01 of a time in milliseconds (UTC; negative before the epoch).
std::int64_t day_of(std::int64_t time_ms);

}  // namespace plim::backup
