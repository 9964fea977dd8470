// Reading the update manifest; JSON errors are caught here and returned as text.
#include "update/manifest.hpp"

#include <nlohmann/json.hpp>

#include "update/base64.hpp"

namespace plim::update {
namespace {

// Turns manifest text into a Release for one platform and returns at the first problem found. The
// JSON is parsed first, then come the version, the optional members and last the platform's entry,
// whose signature is decoded from base64. The address is only checked for being non-empty and the
// decoded signature is not parsed; the updater does both afterwards with check_url and
// parse_signature.
std::unexpected<std::string> malformed(std::string_view why) {
  return std::unexpected("The update manifest is malformed: " + std::string(why));
}

}  // namespace

std::expected<Release, std::string> parse_manifest(std::string_view text,
                                                   std::string_view platform) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return malformed(e.what());
  }
  if (!doc.is_object()) return malformed("not a JSON object");
  // Gives null both for a missing member and for one of another type. The pointer refers into the
  // JSON document, so it may be used only while `doc` lives unchanged.
  auto text_member = [](const nlohmann::json& obj, const char* key) -> const std::string* {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };

  Release release;
  const std::string* version = text_member(doc, "version");
  if (!version) return malformed("\"version\" is missing or not a string");
  auto parsed = parse_version(*version);
  if (!parsed) return std::unexpected(parsed.error());
  release.version_text = *version;
  release.version = *parsed;

  // A null counts as absent, but a number or an object is an error rather than being ignored.
  if (auto it = doc.find("notes"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return malformed("\"notes\" is not a string");
    release.notes = it->get<std::string>();
  }
  if (auto it = doc.find("pub_date"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return malformed("\"pub_date\" is not a string");
    release.pub_date = it->get<std::string>();
  }

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return malformed("\"platforms\" is missing or not an object");
  // Exact key lookup; entries of other platforms are not examined, so a mistake in them does not
  // matter here.
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end())
    return std::unexpected("The update manifest has no package for " + std::string(platform));
  if (!entry->is_object()) return malformed("the platform entry is not an object");
  const std::string* url = text_member(*entry, "url");
  const std::string* signature = text_member(*entry, "signature");
  if (!url || url->empty()) return malformed("the platform entry has no \"url\"");
  if (!signature) return malformed("the platform entry has no \"signature\"");
  auto sig_text = decode_base64(*signature, "The update signature");
  if (!sig_text) return std::unexpected(sig_text.error());
  release.url = *url;
  release.signature = std::move(*sig_text);
  return release;
}

}  // namespace plim::update
