// Reading an Evernote export (.enex): its notes as Markdown, the file read as a stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "exchange/import_batch.hpp"
#include "store/db.hpp"
#include "store/note_limits.hpp"

namespace plim::exchange {

// ms since the Unix epoch of an export's time, "YYYYMMDDTHHMMSSZ" (UTC); nullopt for any other
// text or a date that does not exist.
std::optional<std::int64_t> parse_enex_time(std::string_view text);

// Whether head (the first bytes of a file) starts like an XML document: a byte-order mark and
// white space allowed, then "<".
bool looks_like_xml(std::string_view head);

// The most content one note may have; a note with more is skipped. Twice what a note's text may
// hold (its markup rarely doubles it), so a note too large to keep is refused before its tree.
inline constexpr std::size_t kMaxEnexContent = 2 * store::kMaxNoteBytes;

// Reads every <note> of the export at file, in order, holding one note at a time: attachment
// data streams past, never kept (hashed with MD5 on the way when the note's content shows
// attachments, to name each where it stands). Each note gets its title, tags, created and
// updated times (one given stands for both; none: the import's time) and its content as
// Markdown (enml_to_markdown: content that is not well-formed is read as HTML). An attachment is
// a line "[attachment: <file name>]", where its <en-media> stood or, when none names it, at the
// note's end; the name is the resource's file-name, else "attachment" with an extension for its
// type; past 4096 attachments in one note, one line "[<n> more attachments]" counts the rest.
// A note is skipped ("<file>: <title>" and the reason) when its content has no readable text,
// is larger than kMaxEnexContent, or its conversion is refused (enml_to_markdown's errors), or
// when its title and Markdown are beyond store::text_beyond_limits; so is text that could not be
// kept (an encrypted part: the note kept without it). A tag keeps its first 1025 bytes, a note
// its first 1025 tags (the store's limits then name the fault).
// Faults in the export's own XML (an entity no document type declares, read as HTML's of that
// name or kept as written; a bare "&", a control character, a misspelt end tag) are recovered
// from, losing at most the faulty text. A file that breaks off, or holds a fault libxml2 cannot
// recover from or a tag with more than 512 attributes, keeps the notes before it and names the
// rest as skipped. No DTD, external entity or network is ever loaded; entity declarations are
// not expanded; libxml2's bounds on depth stay.
// progress (optional) is called with (0, 0) first and then (notes read, 0) as the file is read.
// Errors: "<file>: <OS message>" when it cannot be opened or read; "<file>: cannot read Evernote
// exports: <why>" when nettle (loaded on the first export read) cannot be loaded; "<file> is not
// an Evernote export: <why>" for anything else, nothing read.
store::Result<ImportBatch> read_enex(const std::filesystem::path& file,
                                     const store::Progress& progress = {});

}  // namespace plim::exchange
