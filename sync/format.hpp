// format.json: the folder's format number and, for an encrypted folder, the key's parameters
// and check value. Written once by the first device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sync/crypto.hpp"
#include "sync/error.hpp"

namespace plim::sync {

inline constexpr int kFormat = 1;

struct Encryption {
  KdfParams kdf;
  std::string check;  // check_value of the key, hex
};

struct Format {
  std::optional<Encryption> encryption;  // nullopt: segments in the clear
};

std::string format_text(const Format& f);
// Fails with a text for the user when the file is not a format this program reads, or asks for
// key-derivation limits above kMaxOpslimit and kMaxMemlimit.
Result<Format> parse_format(std::string_view text);

}  // namespace plim::sync
