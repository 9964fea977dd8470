// Import of a folder of Markdown and text files, as this program's export writes them and as
// people and other programs write them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/import_batch.hpp"
#include "store/db.hpp"
#include "store/import_payload.hpp"

namespace plim::exchange {

// The note a file's text makes (read_note_file): the front matter's id, title, tags, pinned and
// times; the body after the front matter. Without a title there, the first "# " heading outside
// code fences, else stem (the file name without its extension). folder_tags (the names of the
// folders between the import's folder and the file) are added after the front matter's tags.
// Times the front matter lacks are mtime_ms (ms since the epoch).
store::InNote note_from_file(std::string_view text, std::string_view stem,
                             const std::vector<std::string>& folder_tags, std::int64_t mtime_ms);

struct FolderNotes {
  std::vector<store::InNote> notes;
  std::vector<std::filesystem::path> sources;  // the file of each note, in the same order
  std::vector<Skipped> skipped;
};

// Reads every file ending in .md, .markdown or .txt (any case) below root, in byte order of
// their paths (walk_folder: folders and files whose names start with '.' (.git, …) are passed
// over without a word). Each file is opened once, its link never followed and without waiting:
// a symbolic link is skipped ("a symbolic link"), as is anything found there that is not a
// regular file; other files are not read (skipped: "not a Markdown or text file"). A file larger
// than a note may be (kMaxNoteBytes) is skipped unread ("larger than 16 MiB, the most a note
// holds"); a file that is not UTF-8 or cannot be read, and a folder that cannot be listed, are
// skipped with the reason. Errors: "<root>: <OS message>" when root cannot be opened or listed,
// "<root> is not a folder", and walk_folder's and this reader's bounds: more than
// kMaxFolderEntries files and folders, or note files holding more than kMaxImportTextBytes in
// all ("<root>: its Markdown and text files hold more than 256 MiB of text: import a smaller
// folder").
store::Result<FolderNotes> read_markdown_folder(const std::filesystem::path& root);

struct FolderImport {
  std::int64_t added = 0;
  std::int64_t updated = 0;  // notes of the store that files edited
  std::int64_t tags = 0;     // distinct tags among the notes added
  std::vector<Skipped> skipped;
};

// read_markdown_folder, then Db::import_notes_with_edits: every note read, or none. A file whose
// id names a live note of the store brings its text back as an edit of that note (title, body,
// tags and pinned from the file; see the Db operation for history and times), unless it says
// what the note says (skipped: "already in the store"); a file whose id names a note in the
// Trash is skipped with that reason, the note left as it is. A later file repeating an id used
// by an earlier one is added as a new note under a new id (its text is never dropped); so is a
// file whose note left the store while the import ran. progress (optional) is the store's. Runs
// on the caller's thread.
store::Result<FolderImport> import_markdown_folder(store::Db& db, const std::filesystem::path& root,
                                                   const store::Progress& progress = {});

}  // namespace plim::exchange
