// minisign public keys and signatures, and their verification with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace plim::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file, "Ed" the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                      // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted_comment
};

// Parses a public key file's text: an "untrusted comment:" line, then the base64 key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// Parses a .minisig file's text (four lines: untrusted comment, signature, trusted comment,
// global signature). Any deviation is an error, never a crash.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks that `sig` was made by `key` over `data`, and that its trusted comment is authentic.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::string_view data);

}  // namespace plim::update
