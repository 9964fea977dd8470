// Base64 decoding through libsodium, which rejects any stray character.
#include "update/base64.hpp"

#include <sodium.h>

namespace plim::update {

// Decodes in one libsodium call into an oversized buffer, then trims it to the reported length.
// Empty input is refused before the call.
std::expected<std::string, std::string> decode_base64(std::string_view text,
                                                      std::string_view what) {
  auto bad = [&] { return std::unexpected(std::string(what) + " is not valid base64"); };
  if (text.empty()) return bad();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // With an end pointer supplied, libsodium can succeed after stopping early, so the whole input
  // must have been consumed.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return bad();
  out.resize(len);
  return out;
}

}  // namespace plim::update
