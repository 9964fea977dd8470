// file: URL parsing for location_to_path.
#include "host/file_location.hpp"

#include <cctype>

#include "base/ascii.hpp"

namespace plim::host {
namespace {

constexpr char kNotAPath[] = "URL is not a valid path";

// The scheme of a URL ("file", "https"), or empty when location does not start with one.
std::string_view scheme_of(std::string_view location) {
  // The cast matters: std::isalpha is undefined for a negative char, as bytes above 127 can be.
  if (location.empty() || !std::isalpha(static_cast<unsigned char>(location[0]))) return {};
  for (std::size_t i = 1; i < location.size(); ++i) {
    const auto c = static_cast<unsigned char>(location[i]);
    // The first colon decides: "notes:1.json" has the scheme "notes" and is refused later, while
    // "a/b:c" stops at the slash and counts as a relative path.
    if (c == ':') return location.substr(0, i);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX becomes the byte XX; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound keeps both digits inside s: "%41" gives 4 * 16 + 1 = 65, "A", but a trailing "%4"
    // is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      // Skips the digits just used, so output is never decoded twice: "%2541" becomes "%41", not
      // "A".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::expected<std::filesystem::path, std::string> location_to_path(std::string_view location) {
  // Taken before any URL parsing, so "%", "?" and "#" in a plain file name keep their literal
  // meaning.
  if (location.starts_with('/')) return std::filesystem::path(location);
  const std::string_view scheme = scheme_of(location);
  if (scheme.empty()) return std::filesystem::path(location);  // a relative path
  if (!base::iequals_ascii(scheme, "file")) return std::unexpected(std::string(kNotAPath));

  std::string_view rest = location.substr(scheme.size() + 1);
  // Cut before decoding, so an escaped "%23" or "%3F" stays part of the name: "/a%23b?x" ends as
  // "/a#b".
  if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) {
    rest = rest.substr(0, cut);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !base::iequals_ascii(host, "localhost")) {
      return std::unexpected(std::string(kNotAPath));
    }
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::unexpected(std::string(kNotAPath));
  std::string path = percent_decode(rest);
  // "%00" decodes to NUL, where system calls would end the path early and reach a different file.
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string(kNotAPath));
  return std::filesystem::path(std::move(path));
}

}  // namespace plim::host
