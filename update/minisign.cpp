// minisign formats: key and signature lines are base64 of a two-byte algorithm, an eight-byte key
// id and the key or signature; the trusted comment is covered by a second, global signature.
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "update/base64.hpp"

namespace plim::update {
namespace {

// Parses minisign key and signature texts into fixed-size structs and checks a signature with
// libsodium. Both parsers take the same path: limit the text's size, split it into lines, check
// their count and prefixes, decode the base64, check the exact length, and only then cut the bytes
// by offset. verify works on the two results and the raw package bytes, and succeeds only if the
// key id, the data's signature and the trusted comment's signature all fit.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxText = 8192;

// Splits into lines at "\n" (a "\r" before it is dropped); a final newline ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", and empty
  // text gives no lines. An extra blank line at the end counts as a line, so the parsers' exact
  // line counts refuse it.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
  // Reads N bytes without a check, so callers must have verified the length of `from` first.
  std::memcpy(out.data(), from.data(), N);
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  if (text.size() > kMaxText) return std::unexpected("The update public key is too long");
  auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected("The update public key is not a minisign public key");
  auto raw = decode_base64(lines[1], "The update public key");
  if (!raw) return std::unexpected(raw.error());
  // 42 bytes: algorithm at 0, key id at 2, key at 10. The exact match keeps the copies below in
  // bounds.
  if (raw->size() != 2 + 8 + 32) return std::unexpected("The update public key has a wrong length");
  if (raw->substr(0, 2) != "Ed")
    return std::unexpected("The update public key uses an unknown algorithm");
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  if (text.size() > kMaxText) return std::unexpected("The update signature is too long");
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected("The update signature is not a minisign signature");
  auto raw = decode_base64(lines[1], "The update signature");
  if (!raw) return std::unexpected(raw.error());
  // 74 bytes, laid out like the key line but with a 64-byte signature from offset 10.
  if (raw->size() != 2 + 8 + 64) return std::unexpected("The update signature has a wrong length");
  Signature sig;
  std::string_view alg = std::string_view(*raw).substr(0, 2);
  // The two marks differ only in case, and the choice decides what verify feeds to the signature
  // check.
  if (alg == "ED")
    sig.prehashed = true;
  else if (alg != "Ed")
    return std::unexpected("The update signature uses an unknown algorithm");
  copy_bytes(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(sig.signature, std::string_view(*raw).substr(10, 64));
  // Copied into the struct because the line is only a view of the caller's text. Spaces at its end
  // stay, since the global signature covers the comment's exact bytes.
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  auto global = decode_base64(lines[3], "The update signature's trusted comment signature");
  if (!global) return std::unexpected(global.error());
  // This line is a bare signature, with no algorithm or key id in front.
  if (global->size() != 64)
    return std::unexpected("The update signature's trusted comment signature has a wrong length");
  copy_bytes(sig.global_signature, *global);
  return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::string_view data) {
  // Returns 1 when the library is already initialised, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return std::unexpected("The signature library could not start");
  // The id is only a label that gives a clearer error for the wrong key; the signature checks
  // below are what prove anything.
  if (sig.key_id != key.key_id)
    return std::unexpected("The update was signed with a different key");
  // Declared outside the branch because `message` may point into it until the check below has run.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_len = data.size();
  if (sig.prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_len, nullptr, 0);
    message = digest.data();
    message_len = digest.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message, message_len, key.key.data()) != 0)
    return std::unexpected("The update's signature does not match its package");
  // The global signature covers the 64 raw signature bytes followed by the comment, which ties the
  // comment to this signature: one taken from another release fails. The explicit length keeps
  // zero bytes inside the signature.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()),
                             sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return std::unexpected("The update signature's trusted comment is not authentic");
  return {};
}

}  // namespace plim::update
