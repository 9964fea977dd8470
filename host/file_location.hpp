// Turning a panel's choice (a file-system path or a URL) into a file-system path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace plim::host {

// A path is used unchanged. A "file" URL whose host is empty or "localhost" gives its
// percent-decoded path (query and fragment dropped). Any other URL, or a file URL whose path is
// empty or decodes to a NUL byte, fails with "URL is not a valid path".
std::expected<std::filesystem::path, std::string> location_to_path(std::string_view location);

}  // namespace plim::host
