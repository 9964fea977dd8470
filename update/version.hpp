// Semantic versions (MAJOR.MINOR.PATCH[-pre.release][+build]) and their precedence order.
#pragma once

#include <compare>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace plim::update {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
  // Build metadata is accepted by parse_version but takes no part in the order.
};

// Parses a semantic version; numeric parts have no leading zeros and no sign. The error text
// names the rejected string.
std::expected<Version, std::string> parse_version(std::string_view text);

// Precedence: numbers first, then a pre-release sorts before its release; pre-release
// identifiers compare numerically when both are numbers, numbers before words, words by ASCII,
// and a shorter list first when one is a prefix of the other.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace plim::update
