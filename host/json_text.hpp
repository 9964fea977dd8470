// Compact JSON text of an answer, written directly rather than through nlohmann's serializer:
// answers reach tens of megabytes (every note of a large store), and most of their text is
// plain ASCII that can be copied in runs.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace plim::host {

// The same text as value.dump() (compact, non-ASCII written as UTF-8, only '"', '\\' and control
// characters escaped), except that ill-formed UTF-8 in strings becomes U+FFFD instead of failing.
// Recursive in the nesting depth of value; never throws but for allocation.
void append_json_text(std::string& out, const nlohmann::ordered_json& value);

}  // namespace plim::host
