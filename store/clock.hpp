// The store clock and the note identifier maker.
#pragma once

#include <cstdint>
#include <string>

namespace plim::store {

// Wall-clock milliseconds since the Unix epoch, fraction dropped; 0 before the epoch.
std::int64_t now_ms();

namespace uid {
// A new note identifier: lowercase hex of (nanoseconds << 8 | counter) followed by lowercase
// hex of a 32-bit mix of it with the process id. Thread-safe (the counter is atomic).
std::string new_id();
}  // namespace uid

}  // namespace plim::store
