// Export of the live notes to a folder of Markdown files, one file a note, and bringing such a
// folder up to date on a later export.
#pragma once

#include <cstdint>
#include <filesystem>

#include "store/db.hpp"

namespace plim::exchange {

// The export's record in the folder: {"format": 1, "files": {file name: note id}}, naming every
// file the export owns there. Hidden, so no note file can take its name.
inline constexpr char kExportRecordName[] = ".plim-export.json";

struct ExportCounts {
  std::int64_t written = 0;    // note files created or rewritten
  std::int64_t renamed = 0;    // note files given their note's new name
  std::int64_t unchanged = 0;  // note files that already held their note's text
  std::int64_t removed = 0;    // note files of notes no longer in the store (or no longer live)
};

// Writes every live note (the Trash left out) into folder as a file named by NameAssigner over
// the titles taken in order of creation time, then id, holding note_file_text, crash-safely
// (base::write_files, a batch at a time); then the record. folder is created when missing (its
// parent must exist). It must be empty or hold a record from an earlier export: then only the files
// that record names are renamed, rewritten or removed, and every other entry is left as it is (and
// its name is not given to a note). Before any note file is touched, the record is written naming
// the old and the new files together, so a failure midway leaves no file of the export unrecorded;
// a later export finishes the work. Errors: "<folder> is not empty and holds no Markdown export:
// choose an empty folder or one exported to before", "<record path> is not a Markdown export
// record", the store's error, or a file error "<path>: <OS message>". progress (optional) counts
// the notes written or checked. Runs on the caller's thread.
store::Result<ExportCounts> export_markdown_folder(store::Db& db,
                                                   const std::filesystem::path& folder,
                                                   const store::Progress& progress = {});

}  // namespace plim::exchange
