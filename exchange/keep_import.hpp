// Reading a Google Keep Takeout: one JSON file per note, in a folder or in the Takeout's .zip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "exchange/import_batch.hpp"
#include "store/error.hpp"

namespace plim::exchange {

// The largest file (or archive member) a Keep note is read from; larger ones are skipped.
inline constexpr std::uintmax_t kKeepFileCap = std::uintmax_t{16} << 20;

// Whether a JSON object with these member names is a Keep note: it carries one of Keep's two
// timestamps (userEditedTimestampUsec, createdTimestampUsec), or a note's text or list
// (textContent, listContent) beside one of isTrashed, isArchived, isPinned.
bool is_keep_note_shape(const std::set<std::string, std::less<>>& members);

// Whether the open file starts as a zip archive does (read with pread: its offset is kept).
bool is_zip(int fd);

// The Keep notes of a Takeout, in byte order of their paths. Each note: title, text, list items
// as "- [ ] " / "- [x] " lines, a line "[attachment: <file>]" per attachment (counted in the
// batch), labels as tags plus "archived" for an archived note, pinned, times (µs to ms; a missing
// creation time is the edit time); a trashed note goes to the Trash, trashed now. Missing members
// are tolerated; a member of the wrong kind skips the note ("textContent is not text"). JSON that
// is not a Keep note (other Takeout services) and every other file (each note's HTML twin,
// attachments, Labels.txt) are passed over without a word; a JSON file that cannot be read or
// parsed or is larger than kKeepFileCap is skipped with the reason. Errors: nothing in the input
// looks like a Keep note ("<input> holds no Google Keep notes"), and those each reader names.
// All run on the caller's thread.

// The notes below the open folder folder_fd (walk_folder: hidden names passed over, links never
// followed but skipped: "a symbolic link"). Errors: walk_folder's, or JSON files holding more
// than kMaxImportTextBytes in all.
store::Result<ImportBatch> read_keep_folder(int folder_fd, const std::filesystem::path& folder);

// The notes in a Takeout .zip open at zip_fd, read in memory a member at a time, nothing written
// to disk; skipped members are named "<zip>/<member>". A zip bomb is refused: the JSON members
// expanding to more than kMaxImportTextBytes in all, or to more than kMaxCompressionRatio times
// the archive's size (past kRatioGraceBytes), or an archive of more than kMaxFolderEntries
// members. Errors, each "<zip>: <why>": those, the archive cannot be read through (a damaged
// archive: libarchive's message), "cannot read zip archives: <why>" when libarchive (loaded on
// the first zip) cannot be loaded.
store::Result<ImportBatch> read_keep_zip(int zip_fd, const std::filesystem::path& zip);

// The note of one Keep note's JSON text, read from file. Errors: text larger than kKeepFileCap.
store::Result<ImportBatch> read_keep_note(std::string_view text, const std::filesystem::path& file);

}  // namespace plim::exchange
