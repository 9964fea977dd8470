// The folder's encryption: an Argon2id key from the passphrase and the folder's salt, a check
// value that tells a wrong passphrase, and sealed segments (libsodium secretstream,
// XChaCha20-Poly1305).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sync/error.hpp"

namespace plim::sync {

using Key = std::array<unsigned char, 32>;

struct KdfParams {
  std::string salt;  // 16 raw bytes
  std::uint64_t opslimit = 0;
  std::uint64_t memlimit = 0;
};

// The key-derivation limits a folder may ask for: libsodium's minimums up to the "moderate"
// limits this program writes. A format.json asking for more (an opslimit of 4294967295 would
// never finish) is refused before any key is derived.
inline constexpr std::uint64_t kMaxOpslimit = 3;
inline constexpr std::uint64_t kMaxMemlimit = std::uint64_t{256} << 20;

// Fresh parameters for a new folder: a random salt and libsodium's "moderate" limits (0.5-1 s
// and 256 MiB once per device and folder; the key is then kept, not derived again).
KdfParams new_kdf_params();

// Fails when the limits are out of range (see kMaxOpslimit) or libsodium cannot derive (out of
// memory).
Result<Key> derive_key(std::string_view passphrase, const KdfParams& params);

// A keyed hash of a fixed text: equal for equal keys, and says nothing about the key.
std::string check_value(const Key& key);  // lowercase hex

// header + one final message; `bound` (the file's device and number) is authenticated with it,
// so a sealed file moved to another name does not open.
std::string seal(const Key& key, std::string_view plain, std::string_view bound);
// nullopt when the bytes are truncated, altered, under another key or bound to another name.
std::optional<std::string> unseal(const Key& key, std::string_view sealed, std::string_view bound);

std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace plim::sync
