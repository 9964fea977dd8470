// Reading a segment's JSON straight into note states, without building the JSON tree first.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sync/segment.hpp"

namespace plim::sync {

// The segment in text (the JSON after the magic line), or nullopt unless it is an object with
// "format" 1, "device" and "seq" equal to the given ones, a boolean "full", an optional "first"
// (1 to seq; absent means seq) and a "notes" array of note states as note_state_from_json accepts
// them (a member given twice in one object may be refused). Members it does not know are skipped.
// Nesting of any depth is read without recursion.
std::optional<Segment> read_segment_json(std::string_view text, std::string_view device,
                                         std::int64_t seq);

}  // namespace plim::sync
