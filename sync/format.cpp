// Reading and writing format.json.
#include "sync/format.hpp"

#include <nlohmann/json.hpp>

namespace plim::sync {

// Turns a Format into JSON text and back, with the salt as hex and a null encryption for a folder
// in the clear. Parsing goes in stages, from overall shape to format number, encryption fields,
// salt and limits, and returns an error at the first that fails.
std::string format_text(const Format& f) {
  nlohmann::json enc = nullptr;
  if (f.encryption) {
    enc = {{"kdf", "argon2id13"},
           {"opslimit", f.encryption->kdf.opslimit},
           {"memlimit", f.encryption->kdf.memlimit},
           {"salt", to_hex(f.encryption->kdf.salt)},
           {"check", f.encryption->check}};
  }
  return nlohmann::json{{"format", kFormat}, {"encryption", enc}}.dump(2) + "\n";
}

Result<Format> parse_format(std::string_view text) {
  const Error bad{"the sync folder's plim-sync/format.json cannot be read"};
  // The false turns exceptions off: malformed text gives a discarded value, which is_object
  // rejects below.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("format") || !j["format"].is_number_integer()) {
    return std::unexpected(bad);
  }
  if (j["format"].get<std::int64_t>() != kFormat) {
    return std::unexpected(
        Error{"the sync folder was made by a newer version (format " + j["format"].dump() + ")"});
  }
  Format f;
  if (!j.contains("encryption") || j["encryption"].is_null()) return f;
  const auto& e = j["encryption"];
  // The contains tests must come first, since operator[] on a const object needs the key to exist.
  // Requiring unsigned numbers rejects -1, which would otherwise turn into a huge uint64 below.
  if (!e.is_object() || !e.contains("kdf") || e["kdf"] != "argon2id13" || !e.contains("opslimit") ||
      !e["opslimit"].is_number_unsigned() || !e.contains("memlimit") ||
      !e["memlimit"].is_number_unsigned() || !e.contains("salt") || !e["salt"].is_string() ||
      !e.contains("check") || !e["check"].is_string()) {
    return std::unexpected(bad);
  }
  auto salt = from_hex(e["salt"].get<std::string>());
  if (!salt) return std::unexpected(bad);
  // Both limits are inclusive, and exceeding either one fails the parse, so no caller receives
  // parameters above them.
  if (e["opslimit"].get<std::uint64_t>() > kMaxOpslimit ||
      e["memlimit"].get<std::uint64_t>() > kMaxMemlimit) {
    return std::unexpected(
        Error{"the sync folder's key parameters ask for more than this program allows (opslimit at "
              "most " +
              std::to_string(kMaxOpslimit) + ", memlimit at most " +
              std::to_string(kMaxMemlimit >> 20) + " MiB)"});
  }
  f.encryption = Encryption{
      KdfParams{*salt, e["opslimit"].get<std::uint64_t>(), e["memlimit"].get<std::uint64_t>()},
      e["check"].get<std::string>()};
  return f;
}

}  // namespace plim::sync
