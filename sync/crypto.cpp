// libsodium behind the folder's encryption.
#include "sync/crypto.hpp"

#include <sodium.h>

#include <cstdlib>

namespace plim::sync {

namespace {

// Turns a passphrase into a 32-byte key with Argon2id and seals and opens byte strings under it.
// The salt and limits from new_kdf_params must reach derive_key unchanged for the same passphrase
// to give the same key again. check_value lets two keys be compared by a hash, without unsealing
// anything. What seal produces opens in unseal only with the same key and the same bound text. No
// state is kept between calls: each function that draws random bytes or handles a key runs init
// itself.
void init() {
  // Thread-safe and idempotent; fails only when the system has no random source.
  if (sodium_init() < 0) std::abort();
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

constexpr char kCheckText[] = "plim-sync key check";

// The header gives these limits as plain numbers. If libsodium's differed, derive_key could refuse
// the parameters new_kdf_params makes, so a mismatch stops the build.
static_assert(kMaxOpslimit == crypto_pwhash_OPSLIMIT_MODERATE);
static_assert(kMaxMemlimit == crypto_pwhash_MEMLIMIT_MODERATE);

}  // namespace

KdfParams new_kdf_params() {
  init();
  KdfParams p;
  p.salt.resize(crypto_pwhash_SALTBYTES);
  randombytes_buf(p.salt.data(), p.salt.size());
  p.opslimit = crypto_pwhash_OPSLIMIT_MODERATE;
  p.memlimit = crypto_pwhash_MEMLIMIT_MODERATE;
  return p;
}

Result<Key> derive_key(std::string_view passphrase, const KdfParams& params) {
  init();
  Key key{};
  // crypto_pwhash takes no salt length and reads crypto_pwhash_SALTBYTES bytes from the pointer,
  // so a shorter salt would be read past its end.
  if (params.salt.size() != crypto_pwhash_SALTBYTES ||
      params.opslimit < crypto_pwhash_OPSLIMIT_MIN || params.opslimit > kMaxOpslimit ||
      params.memlimit < crypto_pwhash_MEMLIMIT_MIN || params.memlimit > kMaxMemlimit) {
    return std::unexpected(Error{"the sync folder's key parameters are not valid"});
  }
  if (crypto_pwhash(key.data(), key.size(), passphrase.data(), passphrase.size(),
                    bytes(params.salt), params.opslimit, static_cast<std::size_t>(params.memlimit),
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::unexpected(Error{"not enough memory to derive the sync folder's key"});
  }
  return key;
}

std::string check_value(const Key& key) {
  init();
  unsigned char out[32];
  // The - 1 leaves the terminating null out of the hash. Changing the text or the output length
  // changes the check value of every key.
  crypto_generichash(out, sizeof out, bytes(kCheckText), sizeof kCheckText - 1, key.data(),
                     key.size());
  return to_hex(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

std::string seal(const Key& key, std::string_view plain, std::string_view bound) {
  init();
  crypto_secretstream_xchacha20poly1305_state st;
  // With a 24-byte header and 17 extra bytes, 100 bytes of plain text become 141, and empty text
  // still becomes 41.
  std::string out(crypto_secretstream_xchacha20poly1305_HEADERBYTES + plain.size() +
                      crypto_secretstream_xchacha20poly1305_ABYTES,
                  '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // Writes a fresh random header at the front of out, so sealing the same text twice gives
  // different bytes. unseal reads the header back from there.
  crypto_secretstream_xchacha20poly1305_init_push(&st, o, key.data());
  crypto_secretstream_xchacha20poly1305_push(
      &st, o + crypto_secretstream_xchacha20poly1305_HEADERBYTES, nullptr, bytes(plain),
      plain.size(), bytes(bound), bound.size(), crypto_secretstream_xchacha20poly1305_TAG_FINAL);
  sodium_memzero(&st, sizeof st);
  return out;
}

std::optional<std::string> unseal(const Key& key, std::string_view sealed, std::string_view bound) {
  init();
  constexpr std::size_t kHeader = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
  constexpr std::size_t kExtra = crypto_secretstream_xchacha20poly1305_ABYTES;
  // Keeps the subtraction that sizes plain from wrapping round. Sealed empty text has exactly this
  // length and passes.
  if (sealed.size() < kHeader + kExtra) return std::nullopt;
  crypto_secretstream_xchacha20poly1305_state st;
  if (crypto_secretstream_xchacha20poly1305_init_pull(&st, bytes(sealed), key.data()) != 0) {
    return std::nullopt;
  }
  std::string plain(sealed.size() - kHeader - kExtra, '\0');
  unsigned char tag = 0;
  const int rc = crypto_secretstream_xchacha20poly1305_pull(
      &st, reinterpret_cast<unsigned char*>(plain.data()), nullptr, &tag,
      bytes(sealed.substr(kHeader)), sealed.size() - kHeader, bytes(bound), bound.size());
  sodium_memzero(&st, sizeof st);
  // plain is handed out only once authentication has succeeded. The tag must also be the final
  // one, which is what seal writes for its single message.
  if (rc != 0 || tag != crypto_secretstream_xchacha20poly1305_TAG_FINAL) return std::nullopt;
  return plain;
}

std::string to_hex(std::string_view b) {
  // sodium_bin2hex also writes a terminating null, hence the extra byte, which is dropped again
  // below.
  std::string hex(b.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes(b), b.size());
  hex.pop_back();
  return hex;
}

std::optional<std::string> from_hex(std::string_view hex) {
  std::string out(hex.size() / 2, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Because end is passed, sodium_hex2bin stops at the first character that is not a hex digit
  // without failing. Comparing end with the end of the input is what refuses "12zz". Upper-case
  // digits are accepted, and empty input gives an empty string.
  if (hex.size() % 2 != 0 ||
      sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(),
                     hex.size(), nullptr, &len, &end) != 0 ||
      end != hex.data() + hex.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace plim::sync
