// One import for every kind of input the program reads: tells what a file or folder holds and
// brings its notes into the store.
#pragma once

#include <filesystem>

#include "exchange/import_batch.hpp"
#include "store/db.hpp"

namespace plim::exchange {

// The text (after "<path>: ") of an input of no kind the program imports.
inline constexpr char kUnknownKind[] =
    "not a kind of file this program imports (its own JSON document, an Evernote export, a "
    "Google Keep Takeout as a .zip or a folder, a Simplenote or Standard Notes export, or a "
    "folder of Markdown files)";

// Detects what path holds by its shape, not its name, reads it and adds its notes to db: every
// note or none. path is opened once (base::open_input: links in the path the user named are
// followed) and must be a regular file or a folder: anything else (a named pipe, a device) is
// refused unopened ("<path>: a named pipe, not a regular file or a folder"). A folder whose
// visible content (walk_folder) holds Google Keep notes' JSON files and no Markdown or text files
// (Keep's own Labels.txt aside) is a Keep Takeout; any other folder is a folder of Markdown
// files, whose summary names each Keep note in it as not read. A zip archive is a Keep Takeout;
// a file named .enex or starting like XML is an Evernote export (read_enex); any other file is
// read as a JSON document (at most kMaxDocumentBytes, refused beyond with the reason) and is, by
// its top-level members (json_kind), a Simplenote export, a Standard Notes backup, one Keep note
// or else this program's document (a lone value such as true is that document in the wrong
// shape: kPayloadShapeError). Errors: the reader's text (naming the file) when the input cannot
// be read or is beyond the bounds of import_limits.hpp, kUnknownKind for a file that is not
// JSON; the store then is unchanged. Takes no backup (the caller does).
// progress (optional) is the store's. Runs on the caller's thread.
store::Result<ImportSummary> import_path(store::Db& db, const std::filesystem::path& path,
                                         const store::Progress& progress = {});

// The number of distinct tags among notes, in the form the store keeps them (normalize_tag).
std::int64_t count_tags(const std::vector<store::InNote>& notes);

}  // namespace plim::exchange
