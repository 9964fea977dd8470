// One import for every kind of input the program reads: tells what a file or folder holds and
// brings its notes into the store.
#pragma once

#include <filesystem>

#include "exchange/import_batch.hpp"
#include "store/db.hpp"

namespace plim::exchange {

// Detects what path holds by its shape, not its name, reads it and adds its notes to db: every
// note or none. A folder is a folder of Markdown files; a file named .enex or starting like XML
// is an Evernote export (read_enex); any other file is this program's JSON document. Errors: the reader's text (naming the file) when the input cannot be read or is
// none of the kinds known; the store then is unchanged. Takes no backup (the caller does).
// progress (optional) is the store's. Runs on the caller's thread.
store::Result<ImportSummary> import_path(store::Db& db, const std::filesystem::path& path,
                                         const store::Progress& progress = {});

// The number of distinct tags among notes.
std::int64_t count_tags(const std::vector<store::InNote>& notes);

}  // namespace plim::exchange
