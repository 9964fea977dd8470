// The shared folder's layout and file access: <folder>/plim-sync/format.json (written once) and
// <folder>/plim-sync/devices/<device-id>/<seq>.seg (each device writes only its own folder;
// files are written to a temporary name and linked into place, never replaced).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/error.hpp"

namespace plim::sync {

namespace fs = std::filesystem;

fs::path sync_root(const fs::path& folder);    // <folder>/plim-sync
fs::path format_path(const fs::path& folder);  // .../format.json
fs::path device_dir(const fs::path& folder, std::string_view device);
fs::path segment_path(const fs::path& folder, std::string_view device, std::int64_t seq);

// 32 lowercase hex digits.
bool is_device_id(std::string_view name);

// The device folders present, other names skipped; empty when there is no devices/ folder.
std::vector<std::string> list_devices(const fs::path& folder);
// The numbers of a device's complete-named segments ("<seq>.seg"), ascending; temporary and
// unknown names are skipped.
std::vector<std::int64_t> list_segments(const fs::path& folder, std::string_view device);

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// Writes bytes under a temporary name in path's folder, flushes them to disk and links them to
// path (base::write_file, create_new; 0644 less the umask). Fails (and leaves nothing behind)
// when path already exists ("cannot create <path>: File exists") or cannot be written
// ("cannot write <path>: <OS message>").
Result<void> write_new_file(const fs::path& path, std::string_view bytes);

}  // namespace plim::sync
