// Times as ISO 8601 text: what the Markdown files carry in their front matter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plim::exchange {

// ms since the Unix epoch as "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC, always three fraction digits;
// times before the epoch count back from it).
std::string format_iso_ms(std::int64_t ms);

// ms since the Unix epoch of "YYYY-MM-DD", optionally followed by 'T', 't' or one space and
// "HH:MM", ":SS", a fraction ('.' or ',', digits past the third dropped) and a zone ('Z', 'z',
// "+HH:MM", "+HHMM" or "+HH", or '-'). A date alone is that day's midnight; a time without a zone
// is read as UTC. nullopt for anything else, including dates and times that do not exist.
std::optional<std::int64_t> parse_iso_time(std::string_view text);

}  // namespace plim::exchange
