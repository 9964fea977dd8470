// Directory listings and new-file writes in the shared folder.
#include "sync/folder.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "base/file_read.hpp"
#include "base/file_write.hpp"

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
  auto bytes = base::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  // Linked into place, never renamed: an existing file (another round, a copied store) stays as
  // it is.
  auto written =
      base::write_file(path, bytes, {.mode = base::WriteMode::create_new, .permissions = 0644});
  if (written) return {};
  const char* what =
      written.error().step == base::FileStep::place ? "cannot create" : "cannot write";
  return std::unexpected(Error{std::string(what) + " " + written.error().message()});
}

}  // namespace plim::sync
