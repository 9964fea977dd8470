// Export of the live notes to a folder of Markdown files, one file a note, and bringing such a
// folder up to date on a later export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "exchange/export_record.hpp"
#include "store/db.hpp"

namespace plim::exchange {

struct ExportCounts {
  std::int64_t written = 0;    // note files created or rewritten
  std::int64_t renamed = 0;    // note files given their note's new name
  std::int64_t unchanged = 0;  // note files that already held their note's text
  std::int64_t removed = 0;    // note files of notes no longer in the store (or no longer live)
  // Files an earlier export wrote that no longer hold what it wrote (changed since, or replaced
  // by a folder or a link), in name order: left as they are and no longer the export's; their
  // notes are written under other names.
  std::vector<std::string> kept;
};

// Writes every live note (the Trash left out) into folder as a file named by NameAssigner over
// the titles taken in order of creation time, then id, holding note_file_text, crash-safely
// (base::write_files, a batch at a time); then the record (export_record.hpp). folder is created
// when missing (its parent must exist).
// The folder must hold nothing but sync engines' and desktops' files (is_folder_marker), or hold
// a record of this store's export (Db::store_id), or one that names no store (which this store
// then takes over). The export changes only files that record names, that could be note files
// (could_be_note_file_name) and that still hold exactly what it wrote there (a record without
// hashes: the text it would write for their note now); every other entry is left as it is and its
// name is not given to a note (those the record named go to ExportCounts::kept). Temporary files
// an export killed midway left behind (base::temp_file_target of a name it writes) are removed.
// Before any note file is touched, the record is written naming the old and the new files with
// both their old and new contents, so a failure midway leaves no file of the export unrecorded
// and a later export finishes the work.
// Errors, with nothing in the folder changed: "<folder> is not empty and holds no Markdown
// export: choose an empty folder or one exported to before", "<folder> holds the Markdown export
// of another notes store: choose an empty folder or one exported to from this store", "<record
// path> is not a Markdown export record", the store's error; a file error "<path>: <OS
// message>" also later. progress (optional) counts the notes written or checked. Runs on the
// caller's thread.
store::Result<ExportCounts> export_markdown_folder(store::Db& db,
                                                   const std::filesystem::path& folder,
                                                   const store::Progress& progress = {});

}  // namespace plim::exchange
