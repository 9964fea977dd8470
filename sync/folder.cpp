// Directory listings, capped reads and new-file writes in the shared folder, never through a link.
#include "sync/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <system_error>

#include "base/file_at.hpp"
#include "base/file_write.hpp"

namespace plim::sync {

namespace {

// Finds, reads, creates and removes the files that devices exchange, working mostly through open
// directory descriptors instead of full paths. A SharedFolder holds the chosen folder; each
// operation opens plim-sync and, where needed, devices from it again, and device() hands out a
// DeviceFolder with its own descriptor for segment access. In these classes a missing folder comes
// back as nullopt, while one that cannot be used is an Error whose text is ready for the user. The
// free listing functions wrap the classes and turn both cases into an empty list. read_file and
// write_new_file work from a plain path instead.
constexpr char kSyncDir[] = "plim-sync";
constexpr char kDevicesDir[] = "devices";
constexpr char kFormatFile[] = "format.json";

std::string mib(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Why an entry could not be used, for a line or an error.
std::string reason(const base::FileError& e, std::size_t cap, const char* wanted) {
  if (e.step == base::FileStep::not_regular) {
    return std::string(e.kind != nullptr ? e.kind : "not a regular file") + ", not " + wanted;
  }
  if (e.code == EFBIG) {
    // Caps of 1 MiB or more are shown in MiB, so kMaxSegmentBytes reads "64 MiB". Smaller ones are
    // shown in bytes, as the shift in mib would make them 0: kMaxFormatBytes reads "65536 bytes".
    return "larger than the " + (cap >= (1u << 20) ? mib(cap) : std::to_string(cap) + " bytes") +
           " this program reads";
  }
  return std::generic_category().message(e.code);
}

std::string skipped_line(const std::string& shown, const std::string& why) {
  return shown + ": skipped (" + why + ")";
}

bool hidden(std::string_view name) { return name.starts_with('.'); }

}  // namespace

fs::path sync_root(const fs::path& folder) { return folder / kSyncDir; }
fs::path format_path(const fs::path& folder) { return sync_root(folder) / kFormatFile; }
fs::path device_dir(const fs::path& folder, std::string_view device) {
  return sync_root(folder) / kDevicesDir / std::string(device);
}
fs::path segment_path(const fs::path& folder, std::string_view device, std::int64_t seq) {
  return device_dir(folder, device) / (std::to_string(seq) + ".seg");
}

// The length and character checks also keep out "..", slashes and upper-case digits, so an
// accepted name is a single path component with one spelling.
bool is_device_id(std::string_view name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::int64_t> segment_number(std::string_view name) {
  // A leading zero is refused because files are opened by the name rebuilt from the number:
  // "007.seg" would be listed as 7 and then looked for as "7.seg". The size check turns away a
  // bare ".seg".
  if (!name.ends_with(".seg") || name.size() < 5 || name[0] == '0') return std::nullopt;
  std::int64_t seq = 0;
  const char* last = name.data() + name.size() - 4;
  const auto [ptr, err] = std::from_chars(name.data(), last, seq);
  // from_chars stops quietly at the first non-digit, so ptr must have reached the suffix
  // ("12a.seg" fails here). It also accepts a minus sign, which seq <= 0 catches, and reports a
  // number too big for 64 bits through err.
  if (err != std::errc() || ptr != last || seq <= 0 || seq > kMaxSeq) return std::nullopt;
  return seq;
}

std::vector<std::string> list_devices(const fs::path& folder) {
  auto shared = SharedFolder::open(folder);
  if (!shared) return {};
  std::vector<std::string> ignored;
  return shared->devices(ignored);
}

std::vector<std::int64_t> list_segments(const fs::path& folder, std::string_view device) {
  auto shared = SharedFolder::open(folder);
  if (!shared) return {};
  auto dir = shared->device(std::string(device), false);
  // The outer test is for a folder that could not be used, the inner one for a folder that is
  // missing.
  if (!dir || !*dir) return {};
  return (*dir)->segments(nullptr);
}

std::optional<std::string> read_file(const fs::path& path) {
  // A bare file name has an empty parent path and is looked up in the current directory. Links in
  // the parent path are followed by this open; only the last component goes to read_regular_at.
  const base::Fd dir(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  auto bytes = base::read_regular_at(dir.get(), path.filename(), kMaxSegmentBytes, path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  // Linked into place, never renamed: an existing file (another round, a copied store) stays as
  // it is.
  auto written = base::write_file(path, bytes,
                                  {.mode = base::WriteMode::create_new, .permissions = kFileMode});
  if (written) return {};
  // The place step is where the final name is made, so an existing file shows up as "cannot
  // create"; failures at other steps read "cannot write".
  const char* what =
      written.error().step == base::FileStep::place ? "cannot create" : "cannot write";
  return std::unexpected(Error{std::string(what) + " " + written.error().message()});
}

std::string DeviceFolder::shown(std::int64_t seq) const {
  return std::string(kSyncDir) + "/" + kDevicesDir + "/" + id_ + "/" + std::to_string(seq) + ".seg";
}

std::vector<std::int64_t> DeviceFolder::segments(std::vector<std::string>* skipped) const {
  const std::string shown_dir = std::string(kSyncDir) + "/" + kDevicesDir + "/" + id_;
  auto names = base::folder_names(fd_.get(), shown_dir);
  std::vector<std::int64_t> out;
  // An unreadable folder and an empty one both return an empty list; only the line added to
  // skipped tells them apart.
  if (!names) {
    if (skipped) skipped->push_back(skipped_line(shown_dir, reason(names.error(), 0, "")));
    return out;
  }
  for (const auto& name : *names) {
    if (auto seq = segment_number(name)) {
      out.push_back(*seq);
    } else if (skipped && !hidden(name)) {
      skipped->push_back(skipped_line(shown_dir + "/" + name, "not a segment name"));
    }
  }
  // Sorted as numbers, so 9 comes before 10; by name, "10.seg" would come before "9.seg".
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::string> DeviceFolder::read(std::int64_t seq) const {
  auto bytes =
      base::read_regular_at(fd_.get(), std::to_string(seq) + ".seg", kMaxSegmentBytes, shown(seq));
  if (!bytes) {
    // A segment that has gone is marked by an empty message, so a caller must test for that before
    // showing the text.
    if (bytes.error().step == base::FileStep::open && bytes.error().code == ENOENT) {
      return std::unexpected(Error{});
    }
    return std::unexpected(
        Error{skipped_line(shown(seq), reason(bytes.error(), kMaxSegmentBytes, "a regular file"))});
  }
  return std::move(*bytes);
}

bool DeviceFolder::arriving(std::int64_t seq) const {
  struct stat st {};
  const std::string name = std::to_string(seq) + ".seg";
  // A segment that cannot be examined, for instance because it was just removed, counts as
  // arriving.
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  const auto age = std::time(nullptr) - st.st_mtim.tv_sec;
  // Both bounds are exclusive: with 60 seconds, ages from -59 to 59 count as arriving. A file
  // stamped two minutes ahead does not, so a badly wrong clock cannot keep it in that state for
  // long.
  return age > -kArrivingSeconds && age < kArrivingSeconds;
}

Result<void> DeviceFolder::write(std::int64_t seq, std::string_view bytes) const {
  auto written =
      base::create_file_at(fd_.get(), std::to_string(seq) + ".seg", bytes, kFileMode, shown(seq));
  if (written) return {};
  const char* what =
      written.error().step == base::FileStep::place ? "cannot create" : "cannot write";
  return std::unexpected(Error{std::string(what) + " " + written.error().message()});
}

bool DeviceFolder::remove(std::int64_t seq) const {
  auto removed = base::remove_regular_at(fd_.get(), std::to_string(seq) + ".seg", shown(seq));
  // An error while removing and a segment left in place both answer false.
  return removed && *removed;
}

Result<SharedFolder> SharedFolder::open(const fs::path& folder) {
  // O_NOFOLLOW is left out on purpose here, since the chosen folder may be a link. O_DIRECTORY
  // makes the open fail on anything that is not a folder.
  base::Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(Error{"sync folder does not exist: " + folder.string()});
  return SharedFolder(std::move(root), folder);
}

Result<std::optional<base::Fd>> SharedFolder::sync_dir(bool create) const {
  auto dir = base::open_folder_at(root_.get(), kSyncDir, create, kFolderMode, kSyncDir);
  if (dir) return std::optional<base::Fd>(std::move(*dir));
  // Only a missing entry becomes nullopt. A link or file standing in the folder's place must stay
  // an error, or callers would take the shared folder for a new one.
  if (dir.error().step == base::FileStep::open && dir.error().code == ENOENT) return std::nullopt;
  return std::unexpected(Error{"sync folder " + path_.string() + ": " + kSyncDir + " is " +
                               reason(dir.error(), 0, "a folder") + ": refused"});
}

Result<std::optional<base::Fd>> SharedFolder::devices_dir(bool create) const {
  auto sync = sync_dir(create);
  // Passes on both the error and the nullopt of sync_dir, so a missing plim-sync looks the same to
  // callers as a missing devices.
  if (!sync || !*sync) return sync;
  const std::string shown = std::string(kSyncDir) + "/" + kDevicesDir;
  auto dir = base::open_folder_at((*sync)->get(), kDevicesDir, create, kFolderMode, shown);
  if (dir) return std::optional<base::Fd>(std::move(*dir));
  if (dir.error().step == base::FileStep::open && dir.error().code == ENOENT) return std::nullopt;
  return std::unexpected(Error{skipped_line(shown, reason(dir.error(), 0, "a folder"))});
}

Result<std::optional<std::string>> SharedFolder::read_format() const {
  auto sync = sync_dir(false);
  if (!sync) return std::unexpected(sync.error());
  // Without plim-sync there can be no format.json, so this gives the same answer as the missing
  // file below.
  if (!*sync) return std::nullopt;
  const std::string shown = std::string(kSyncDir) + "/" + kFormatFile;
  auto text = base::read_regular_at((*sync)->get(), kFormatFile, kMaxFormatBytes, shown);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().step == base::FileStep::open && text.error().code == ENOENT) {
    return std::nullopt;
  }
  return std::unexpected(Error{"cannot read the sync folder's " + shown + ": " +
                               reason(text.error(), kMaxFormatBytes, "a regular file")});
}

Result<bool> SharedFolder::create_format(std::string_view text) const {
  // Creates plim-sync as well as devices, which is why sync_dir can be called with false next. The
  // folders come before format.json, so a failure to make them leaves no format behind.
  auto devices = devices_dir(true);
  if (!devices) return std::unexpected(devices.error());
  auto sync = sync_dir(false);
  if (!sync) return std::unexpected(sync.error());
  if (!*sync) return std::unexpected(Error{"cannot create " + sync_root(path_).string()});
  const std::string shown = std::string(kSyncDir) + "/" + kFormatFile;
  auto written = base::create_file_at((*sync)->get(), kFormatFile, text, kFileMode, shown);
  if (written) return true;
  // Two devices may set up the same folder at once. The one that comes second finds the name taken
  // and gets false, not an error, and the first one's text stands.
  if (written.error().step == base::FileStep::place && written.error().code == EEXIST) {
    return false;
  }
  return std::unexpected(
      Error{"cannot write " + format_path(path_).string() + ": " + written.error().reason()});
}

std::vector<std::string> SharedFolder::devices(std::vector<std::string>& skipped) const {
  std::vector<std::string> out;
  auto dir = devices_dir(false);
  if (!dir) {
    // The message from devices_dir already names the folder and the cause, so it is added as it
    // is.
    skipped.push_back(dir.error().message);
    return out;
  }
  if (!*dir) return out;
  const std::string shown = std::string(kSyncDir) + "/" + kDevicesDir;
  auto names = base::folder_names((*dir)->get(), shown);
  if (!names) {
    skipped.push_back(skipped_line(shown, reason(names.error(), 0, "")));
    return out;
  }
  for (auto& name : *names) {
    // Tested before the id check, so that temporary files do not each add a line to skipped.
    if (hidden(name)) continue;
    struct stat st {};
    // The kind is read without following links, so a link to a folder is reported as a link. If
    // fstatat itself fails, the name is still listed, and device() meets the problem when it opens
    // the folder.
    if (!is_device_id(name)) {
      skipped.push_back(skipped_line(shown + "/" + name, "not a device folder name"));
    } else if (::fstatat((*dir)->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               !S_ISDIR(st.st_mode)) {
      skipped.push_back(skipped_line(shown + "/" + name,
                                     std::string(base::file_kind(st.st_mode)) + ", not a folder"));
    } else {
      out.push_back(std::move(name));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::optional<DeviceFolder>> SharedFolder::device(const std::string& id, bool create) const {
  // create is passed down the whole chain, so a first write can make plim-sync, devices and the
  // device's folder in one call, while a read with false makes nothing.
  auto devices = devices_dir(create);
  if (!devices) return std::unexpected(devices.error());
  if (!*devices) return std::nullopt;
  const std::string shown = std::string(kSyncDir) + "/" + kDevicesDir + "/" + id;
  auto dir = base::open_folder_at((*devices)->get(), id, create, kFolderMode, shown);
  if (dir) return std::optional<DeviceFolder>(DeviceFolder(std::move(*dir), id));
  if (dir.error().step == base::FileStep::open && dir.error().code == ENOENT) return std::nullopt;
  return std::unexpected(Error{skipped_line(shown, reason(dir.error(), 0, "a folder"))});
}

}  // namespace plim::sync
