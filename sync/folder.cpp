// Directory listings and new-file writes in the shared folder.
#include "sync/folder.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace plim::sync {

fs::path sync_root(const fs::path& folder) { return folder / "plim-sync"; }
fs::path format_path(const fs::path& folder) { return sync_root(folder) / "format.json"; }
fs::path device_dir(const fs::path& folder, std::string_view device) {
  return sync_root(folder) / "devices" / std::string(device);
}
fs::path segment_path(const fs::path& folder, std::string_view device, std::int64_t seq) {
  return device_dir(folder, device) / (std::to_string(seq) + ".seg");
}

bool is_device_id(std::string_view name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::vector<std::string> list_devices(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(sync_root(folder) / "devices", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_device_id(name)) out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::int64_t> list_segments(const fs::path& folder, std::string_view device) {
  std::vector<std::int64_t> out;
  std::error_code ec;
  for (fs::directory_iterator it(device_dir(folder, device), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".seg") || name.size() < 5 || name[0] == '0') continue;
    std::int64_t seq = 0;
    const char* last = name.data() + name.size() - 4;
    const auto [ptr, err] = std::from_chars(name.data(), last, seq);
    if (err == std::errc() && ptr == last && seq > 0) out.push_back(seq);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  unsigned char rnd[8];
  randombytes_buf(rnd, sizeof rnd);
  char hex[sizeof rnd * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, rnd, sizeof rnd);
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + "." + hex + ".tmp");
  const auto fail = [&](const char* what) {
    Error e{std::string(what) + " " + path.string() + ": " + std::strerror(errno)};
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot write");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return fail("cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    return fail("cannot write");
  }
  ::close(fd);
  // link() never replaces: an existing file (another round, a copied store) stays as it is.
  if (::link(tmp.c_str(), path.c_str()) != 0) return fail("cannot create");
  ::unlink(tmp.c_str());
  return {};
}

}  // namespace plim::sync
