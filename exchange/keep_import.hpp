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

// Whether folder holds, at any depth, a Keep note's JSON file (symbolic links not followed).
// Reads only until it finds one.
bool holds_keep_notes(const std::filesystem::path& folder);

// Whether the file starts as a zip archive does.
bool is_zip_file(const std::filesystem::path& file);

// Every Keep note below a folder (symbolic links not followed), in a Takeout .zip (read in
// memory a member at a time, nothing written to disk), or in one JSON file, in byte order of
// the paths. Each note: title, text, list items as "- [ ] " / "- [x] " lines, a line
// "[attachment: <file>]" per attachment (counted in the batch), labels as tags plus "archived"
// for an archived note, pinned, times (µs to ms; a missing creation time is the edit time); a
// trashed note goes to the Trash, trashed now. Missing members are tolerated; a member of the
// wrong kind skips the note ("textContent is not text"). JSON that is not a Keep note (other
// Takeout services) and every other file (each note's HTML twin, attachments, Labels.txt) are
// passed over without a word; a JSON file that cannot be read or parsed or is larger than
// kKeepFileCap is skipped with the reason. Skipped archive members are named "<zip>/<member>".
// Errors: the input cannot be opened or read through (a damaged archive: libarchive's message),
// "<zip>: cannot read zip archives: <why>" when libarchive (loaded on the first zip) cannot be
// loaded, or nothing in it looks like a Keep note ("<path> holds no Google Keep notes").
store::Result<ImportBatch> read_keep(const std::filesystem::path& folder_or_zip);

}  // namespace plim::exchange
