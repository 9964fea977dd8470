// The page files held inside the executable (brotli-compressed) and how the shell serves them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plim::shell {

struct EmbeddedFile {
  std::string_view key;                   // "/index.html"
  std::span<const unsigned char> brotli;  // the stored, compressed bytes
  std::size_t size;                       // size once decompressed
};

// Every embedded page file, sorted by key; generated at build time.
std::span<const EmbeddedFile> page_files();

struct PageFile {
  std::string body;        // decompressed content
  std::string media_type;  // e.g. "text/javascript"
};

// The file served for a URL path of the page origin ("/" means "/index.html"). nullopt when no
// embedded file has exactly that key: lookup is in the table only, so "..", "%2e" or any other
// path outside it cannot reach the file system. Also nullopt when the stored bytes do not
// decompress to the recorded size.
std::optional<PageFile> load_page_file(std::string_view path);

// Media type for a key by its extension; "application/octet-stream" when unknown.
std::string_view media_type_for(std::string_view key);

}  // namespace plim::shell
