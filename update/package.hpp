// Unpacking an update package: a gzip-compressed ustar archive holding exactly one regular file.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace plim::update {

// Decompresses one gzip stream; more than `max_size` bytes of output, trailing bytes after the
// stream or a damaged stream are errors.
std::expected<std::string, std::string> gunzip(std::string_view data, std::size_t max_size);

// The contents of the archive's only entry, which must be a regular file named `name` (optionally
// written "./name"). Links, directories, other entry kinds, absolute or ".." names, a second
// entry, bad header checksums and truncation are errors.
std::expected<std::string, std::string> read_single_file_tar(std::string_view tar,
                                                             std::string_view name);

}  // namespace plim::update
