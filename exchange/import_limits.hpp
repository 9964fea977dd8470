// How much one import reads at most, whatever its input holds: an import finishes or refuses
// within bounded memory, a few hundred MB above the store's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plim::exchange {

// The text one import reads in all: a folder's note files, the JSON members an archive expands
// to. Notes are held in memory until the store takes them all at once, and the store's import
// stages them in memory again and indexes them: the process peaks at some three times the text
// for small notes and five and a half times for notes of 15 MB (hostile_bench: 50,000 notes of
// 950 bytes, 148 MB above a process that only opens a store; three Keep notes of 15 MB, 250 MB).
// 256 MiB is some 130,000 notes of 2 KB: a store of years, exported and brought back, is read
// whole; such an import peaks near a GB. Beyond it the import is refused.
inline constexpr std::uintmax_t kMaxImportTextBytes = std::uintmax_t{256} << 20;

// The largest note file a folder import reads: a note's text (store::kMaxNoteBytes) and room for
// its front matter (a title, tags, times). A larger file is skipped unread; one within it whose
// note is still beyond the limits of a note is skipped with that reason.
inline constexpr std::uintmax_t kMaxNoteFileBytes = (std::uintmax_t{16} << 20) + (1 << 20);

// The entries (files and folders) one folder import looks at; beyond it the import is refused.
// Each costs a name and, skipped, a line of the summary: a folder of a million small files
// must not fill memory with them.
inline constexpr std::size_t kMaxFolderEntries = 250'000;

// Folders nested deeper than this below an import's folder are not entered (skipped with the
// reason): each level holds a descriptor open and adds a tag to the notes below it.
inline constexpr std::size_t kMaxFolderDepth = 64;

// A JSON document (this program's own, a Simplenote or Standard Notes export) is held as text,
// parsed whole into a tree, made into notes and staged by the store: the process peaks at some
// eight times the text when a note is large (hostile_bench: two notes of 15 MB, 254 MB above a
// process that only opens a store), and at some 400 bytes a value for many small ones (500,000
// empty notes: 197 MB). Its text and its values are capped so that this program's own export of
// a large store (some ten values a note: 200,000 notes) is still read, within a GB or so.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxDocumentValues = 2'000'000;

// An archive whose JSON members expand to more than this many times the bytes they take in it
// is refused once kRatioGraceBytes have been expanded: JSON compresses some 5 to 20 times, a zip
// bomb some 1,000 times.
inline constexpr std::uintmax_t kMaxCompressionRatio = 100;
inline constexpr std::uintmax_t kRatioGraceBytes = std::uintmax_t{1} << 20;

// "128 MiB" for a byte count that is a whole number of MiB.
inline std::string mib_text(std::uintmax_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace plim::exchange
