// A note state as bytes, and those bytes compressed with zstd, alone or against another state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.hpp"

namespace plim::store::history {

// What a history state holds of a note.
struct State {
  std::string title;
  std::string body;
  std::vector<std::string> tags;
  friend bool operator==(const State&, const State&) = default;
};

// The state as one byte string: each field with its length, so any bytes survive (text that is
// not valid UTF-8 included). The body comes last, so that states of one note share long runs.
std::string encode(const State& state);
// encode's inverse; error "history state is damaged" for bytes encode did not make.
Result<State> decode(std::string_view bytes);

// zstd of bytes; with a non-empty reference, compressed against it as a prefix (a state that
// differs from the reference by a few percent costs a few percent of its size). Thread-safe: the
// contexts are per call's thread.
Result<std::string> compress(std::string_view bytes, std::string_view reference = {});
// compress's inverse, given the same reference. Error "history state is damaged" when the
// frame does not decompress.
Result<std::string> decompress(std::string_view frame, std::string_view reference = {});

}  // namespace plim::store::history
