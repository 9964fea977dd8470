// The update manifest: the newest release and, per platform, its package address and signature.
//
//   {"version": "1.3.0", "notes": "…", "pub_date": "2026-12-15T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of .minisig>"}}}
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "update/version.hpp"

namespace plim::update {

struct Release {
  std::string version_text;
  Version version;
  std::string notes;                    // "" when absent
  std::optional<std::string> pub_date;  // as written
  std::string url;                      // the package of this platform
  std::string signature;                // the .minisig file's text (decoded from base64)
};

// Reads the manifest and picks the entry of `platform`. Errors: not JSON, a missing or mistyped
// member, a bad version string, no entry for the platform, a signature that is not base64.
std::expected<Release, std::string> parse_manifest(std::string_view text,
                                                   std::string_view platform);

}  // namespace plim::update
