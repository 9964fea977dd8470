// Parsing and ordering of semantic versions.
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

namespace plim::update {
namespace {

// Turns version text into a Version and ranks two of them. parse_version strips the optional parts
// from the end, build metadata first and then the pre-release, before it reads the three core
// numbers. compare relies on what parsing enforced: numeric identifiers without leading zeros.
bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Fails on a value too big for the type as well, since from_chars then reports an error:
// 18446744073709551616 is rejected, not wrapped.
bool parse_number(std::string_view s, unsigned long long& out) {
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2" and the callers' checks can reject the
// gap. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  auto bad = [&] { return std::unexpected("Invalid version \"" + std::string(text) + "\""); };
  std::string_view rest = text;
  // Build metadata must go first because it may contain hyphens: in "1.0.0+a-b" the hyphen starts
  // no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.'))
      if (!is_identifier(id)) return bad();
    rest = rest.substr(0, plus);
  }
  Version v;
  // Only the first hyphen separates; "1.0.0-x-y" has the single identifier "x-y".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      // "0" and "01a" pass, "01" does not.
      if (!is_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0')) return bad();
      v.prerelease.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch))
    return bad();
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.prerelease.empty() != b.prerelease.empty())
    return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    bool xn = is_numeric(x), yn = is_numeric(y);
    // Compared as text, so identifiers of any length cannot overflow: "9" sorts before "10" by
    // size alone.
    if (xn && yn) {
      // No leading zeros, so a longer number is the larger one.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so "alpha" sorts before "alpha.1".
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace plim::update
