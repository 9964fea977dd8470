// gzip through zlib and a minimal reader of ustar headers (name, size, type, checksum).
#include "update/package.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace plim::update {
namespace {

// Unpacks a package in memory in two steps: gunzip inflates it under an output limit, and
// read_single_file_tar takes the result and returns the contents of its one entry. The tar reader
// checks the header's checksum, format, type and name before it uses the size to cut out the
// contents. Nothing is written to disk here, and each failure comes back as text.
constexpr std::size_t kBlock = 512;

std::unexpected<std::string> bad_archive(std::string_view why) {
  return std::unexpected("The update package is not a valid archive: " + std::string(why));
}

// A NUL-terminated (or full-width) header field.
std::string_view field(std::string_view header, std::size_t offset, std::size_t width) {
  // A full-width field has no NUL; find then gives npos and the whole width is kept.
  auto f = header.substr(offset, width);
  return f.substr(0, f.find('\0'));
}

// An octal number padded with spaces or NULs; base-256 sizes are not accepted.
bool parse_octal(std::string_view f, std::uint64_t& out) {
  while (!f.empty() && (f.front() == ' ')) f.remove_prefix(1);
  while (!f.empty() && (f.back() == ' ' || f.back() == '\0')) f.remove_suffix(1);
  // 21 octal digits are 63 bits, so the sum below cannot overflow. A blank field is an error, not
  // zero.
  if (f.empty() || f.size() > 21) return false;
  out = 0;
  for (char c : f) {
    if (c < '0' || c > '7') return false;
    // "644" goes 6, 52, 420.
    out = out * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool is_zero_block(std::string_view block) {
  return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
}

}  // namespace

std::expected<std::string, std::string> gunzip(std::string_view data, std::size_t max_size) {
  z_stream z{};
  // Adding 16 makes zlib expect a gzip header and check the gzip trailer.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
    return std::unexpected("The update package could not be decompressed");
  // Releases the inflate state on every return below.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  std::array<char, 64 * 1024> buf;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    std::size_t produced = buf.size() - z.avail_out;
    // Checked before appending, so `out` never exceeds `max_size` and the subtraction cannot wrap.
    if (produced > max_size - out.size())
      return std::unexpected("The update package unpacks to more than " + std::to_string(max_size) +
                             " bytes");
    out.append(buf.data(), produced);
    if (rc == Z_STREAM_END) break;
    // Truncated input ends here too: once no input is left, inflate can make no progress and
    // returns Z_BUF_ERROR.
    if (rc != Z_OK) return std::unexpected("The update package is not a valid gzip file");
  }
  // This also refuses a second gzip member appended to the first.
  if (z.avail_in != 0) return std::unexpected("The update package has data after its gzip stream");
  return out;
}

std::expected<std::string, std::string> read_single_file_tar(std::string_view tar,
                                                             std::string_view name) {
  if (tar.size() < kBlock) return bad_archive("it is truncated");
  std::string_view header = tar.substr(0, kBlock);
  if (is_zero_block(header)) return bad_archive("it is empty");

  std::uint64_t checksum = 0;
  if (!parse_octal(field(header, 148, 8), checksum)) return bad_archive("bad header checksum");
  std::uint64_t sum = 0;
  // The checksum is taken with its own eight bytes counted as spaces, and the others as unsigned
  // values.
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  if (sum != checksum) return bad_archive("bad header checksum");
  if (!field(header, 257, 6).starts_with("ustar")) return bad_archive("not a ustar archive");

  // '1' is a hard link and '2' a symbolic one; a regular file is '0', or NUL in older archives.
  char type = header[156];
  if (type == '1' || type == '2') return bad_archive("it holds a link");
  if (type != '0' && type != '\0') return bad_archive("it holds something other than a file");

  // ustar splits long paths: the part at 345 goes before the name, joined by a slash.
  std::string entry(field(header, 0, 100));
  if (auto prefix = field(header, 345, 155); !prefix.empty())
    entry = std::string(prefix) + "/" + entry;
  if (entry.starts_with('/')) return bad_archive("it holds an absolute path");
  if (entry == ".." || entry.starts_with("../") || entry.find("/../") != std::string::npos ||
      entry.ends_with("/.."))
    return bad_archive("it holds a path with \"..\"");
  if (entry.starts_with("./")) entry.erase(0, 2);
  if (entry != name)
    return bad_archive("it holds \"" + entry + "\" instead of \"" + std::string(name) + "\"");

  std::uint64_t size = 0;
  if (!parse_octal(field(header, 124, 12), size)) return bad_archive("bad entry size");
  // Contents fill whole blocks: size 513 gives 1024, 512 stays 512 and 0 stays 0.
  std::size_t padded = (size + kBlock - 1) / kBlock * kBlock;
  if (size > tar.size() - kBlock || padded > tar.size() - kBlock)
    return bad_archive("it is truncated");
  std::string contents(tar.substr(kBlock, size));
  std::string_view rest = tar.substr(kBlock + padded);
  // Only zero blocks may follow. An archive that stops right after the padded contents passes as
  // well, as the loop then has nothing to check.
  for (std::size_t at = 0; at < rest.size(); at += kBlock)
    if (!is_zero_block(rest.substr(at, kBlock))) return bad_archive("it holds more than one entry");
  return contents;
}

}  // namespace plim::update
