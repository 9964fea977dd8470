// Looks up and decompresses the embedded page files.
#include "shell/page_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace plim::shell {

// Serves page files from a table in memory: a path is matched exactly against the keys, the entry
// is decompressed into a new string, and its media type is taken from the key's ending.
std::string_view media_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain"},
  }};
  // Order does not matter, as no ending here is a suffix of another: "/a.json" does not end with
  // ".js".
  for (const auto& [ext, type] : kTypes) {
    if (key.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

std::optional<PageFile> load_page_file(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  const auto files = page_files();
  const auto it = std::ranges::find(files, path, &EmbeddedFile::key);
  if (it == files.end()) return std::nullopt;

  std::string body(it->size, '\0');
  // Goes in as the buffer's capacity and comes out as the bytes written, so a shorter result is
  // caught below.
  std::size_t decoded = body.size();
  const auto status = BrotliDecoderDecompress(it->brotli.size(), it->brotli.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(body.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->size) return std::nullopt;
  return PageFile{std::move(body), std::string(media_type_for(it->key))};
}

}  // namespace plim::shell
