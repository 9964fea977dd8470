// Strict decoding of standard base64 (padding required, no whitespace).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace plim::update {

// The decoded bytes, or an error naming `what` when the text is not valid base64.
std::expected<std::string, std::string> decode_base64(std::string_view text, std::string_view what);

}  // namespace plim::update
