// The shared folder's layout and file access: <folder>/plim-sync/format.json (written once) and
// <folder>/plim-sync/devices/<device-id>/<seq>.seg (each device writes only its own folder;
// files are written to a temporary name and linked into place, never replaced).
//
// Everything under <folder> is written by other machines and programs and is untrusted: a round
// reaches plim-sync/, devices/ and a device folder from the chosen folder down without following
// a symbolic link, reads only regular files (never a pipe or device, never more than a cap, never
// waiting), and writes and removes only inside those real folders. What it cannot use is skipped
// and described in one line for the user.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "sync/error.hpp"

namespace plim::sync {

namespace fs = std::filesystem;

// Segment numbers run from 1 to kMaxSeq (2^53 - 1, exact in every JSON reader); a name with a
// larger number is not a segment. One round a second would take 285 million years to reach it.
inline constexpr std::int64_t kMaxSeq = (std::int64_t{1} << 53) - 1;

// The largest segment file a round reads. A round writes its notes as several consecutive
// segments rather than one larger than this (see encode_segments). bench/store's 100,000
// generated notes (bodies of 200-3,000 characters) make a full state of 191 MB, about 1.9 KB a
// note: three segments, each read in one piece.
inline constexpr std::size_t kMaxSegmentBytes = std::size_t{64} << 20;

// The largest format.json read (this program writes about 400 bytes).
inline constexpr std::size_t kMaxFormatBytes = std::size_t{64} << 10;

// The most device folders a round reads: the devices it has applied before first, then the rest
// in name order; the others are skipped and reported.
inline constexpr std::size_t kMaxDevices = 1000;

// The most segments of one device a round reads (a device compacts its folder to well under a
// hundred); the later ones are read by later rounds.
inline constexpr std::size_t kMaxSegmentsARound = 10000;

// The most lines a round's skipped list holds; the last one then counts the rest.
inline constexpr std::size_t kMaxSkippedLines = 100;

// A segment that cannot be read whole and was modified less than this long ago is taken as still
// arriving (a sync engine writing it in place) and skipped without being reported.
inline constexpr int kArrivingSeconds = 60;

// Permissions of what a round creates (less the umask): private to the user, as far as the sync
// engine keeps them.
inline constexpr mode_t kFolderMode = 0700;
inline constexpr mode_t kFileMode = 0600;

fs::path sync_root(const fs::path& folder);    // <folder>/plim-sync
fs::path format_path(const fs::path& folder);  // .../format.json
fs::path device_dir(const fs::path& folder, std::string_view device);
fs::path segment_path(const fs::path& folder, std::string_view device, std::int64_t seq);

// 32 lowercase hex digits.
bool is_device_id(std::string_view name);

// The number a segment file's name stands for ("<seq>.seg", 1 to kMaxSeq, no leading zero), or
// nullopt.
std::optional<std::int64_t> segment_number(std::string_view name);

// The device folders present (SharedFolder::devices), other names skipped; empty when there is
// no devices/ folder or it is not a real one.
std::vector<std::string> list_devices(const fs::path& folder);
// The numbers of a device's complete-named segments ("<seq>.seg"), ascending; temporary and
// unknown names are skipped.
std::vector<std::int64_t> list_segments(const fs::path& folder, std::string_view device);

// The whole file (a regular file of at most kMaxSegmentBytes, the name not a link), or nullopt.
std::optional<std::string> read_file(const fs::path& path);

// Writes bytes under a temporary name in path's folder, flushes them to disk and links them to
// path (base::write_file, create_new; kFileMode less the umask). Fails (and leaves nothing behind)
// when path already exists ("cannot create <path>: File exists") or cannot be written
// ("cannot write <path>: <OS message>").
Result<void> write_new_file(const fs::path& path, std::string_view bytes);

// One device's folder, opened without following links. Paths in its texts are relative to the
// chosen folder ("plim-sync/devices/<id>/3.seg").
class DeviceFolder {
 public:
  DeviceFolder(base::Fd fd, std::string id) : fd_(std::move(fd)), id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  std::string shown(std::int64_t seq) const;  // "plim-sync/devices/<id>/<seq>.seg"

  // The segment numbers present, ascending. Names that are neither a segment nor hidden (a
  // leading '.': temporary files, ours and the sync engine's) are described in skipped when it is
  // given.
  std::vector<std::int64_t> segments(std::vector<std::string>* skipped) const;

  // The segment's bytes. Fails with the line for the user (not a regular file, larger than
  // kMaxSegmentBytes, or unreadable), or with an empty text when it is gone (removed since
  // listed).
  Result<std::string> read(std::int64_t seq) const;
  // Modified less than kArrivingSeconds ago (or at most that far in the future: another
  // machine's clock).
  bool arriving(std::int64_t seq) const;
  // A new segment file (kFileMode); fails when the name is taken or cannot be written.
  Result<void> write(std::int64_t seq, std::string_view bytes) const;
  // Removes the segment when it is a regular file; anything else is left. False when left.
  bool remove(std::int64_t seq) const;

 private:
  base::Fd fd_;
  std::string id_;
};

// The chosen sync folder, opened for one round.
class SharedFolder {
 public:
  // The chosen folder may itself be a link (the user's choice); what is inside is not followed.
  // Fails when it is not a folder: "sync folder does not exist: <folder>".
  static Result<SharedFolder> open(const fs::path& folder);

  // format.json's text; nullopt when plim-sync/ or format.json is missing. Fails with a text for
  // the user when either is something else (a link, a pipe, a file too large) or unreadable.
  Result<std::optional<std::string>> read_format() const;
  // Creates plim-sync/ and devices/ (kFolderMode) and format.json (kFileMode) holding text.
  // Answers false, writing no format, when a format.json is there already (another device's).
  Result<bool> create_format(std::string_view text) const;

  // The device ids in devices/, sorted. Entries that are not a device folder (another name, not
  // hidden; a device id that is a link or a file) are described in skipped.
  std::vector<std::string> devices(std::vector<std::string>& skipped) const;
  // A device's folder. nullopt when missing and not create (or when there is no devices/ to
  // create it in). Fails with the line for the user when it, devices/ or plim-sync/ is not a real
  // folder.
  Result<std::optional<DeviceFolder>> device(const std::string& id, bool create) const;

 private:
  SharedFolder(base::Fd root, fs::path path) : root_(std::move(root)), path_(std::move(path)) {}
  // plim-sync/ (created when asked); nullopt when missing.
  Result<std::optional<base::Fd>> sync_dir(bool create) const;
  Result<std::optional<base::Fd>> devices_dir(bool create) const;

  base::Fd root_;
  fs::path path_;
};

}  // namespace plim::sync
