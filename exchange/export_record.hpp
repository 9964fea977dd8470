// The Markdown export's record in its folder: which store wrote the export, and which files it
// wrote there, for which note, holding what.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.hpp"

namespace plim::exchange {

// The record's name in the folder. Hidden, so no note file can take its name.
inline constexpr char kExportRecordName[] = ".plim-export.json";

// What a file's content is known by: its BLAKE2b-256 digest as 64 lower-case hex digits.
std::string content_hash(std::string_view bytes);

struct RecordedFile {
  std::string note_id;
  // content_hash of every content the export may have left at the name: one once an export is
  // complete; while one runs, also what the file held before it (so the next export knows both).
  // Empty for a record written before hashes were kept: the content is then unknown.
  std::vector<std::string> hashes;
};

struct ExportRecord {
  std::optional<std::string> store_id;  // the store whose export it is; nullopt: not named
  std::map<std::string, RecordedFile> files;
};

// The record in the folder open as dir (folder: its path, for messages). Two forms are read:
// {"format": 2, "store": id, "files": {name: {"note": id, "hashes": [hash, ...]}}}, and the
// earlier {"format": 1, "files": {name: note id}}, which names no store and keeps no hashes.
// Only names could_be_note_file_name accepts are kept (a record never leads the export to any
// other file); a malformed entry is left out. Errors: "<record path> is not a Markdown export
// record", or the file error "<record path>: <OS message>" (a record larger than 256 MiB is one).
store::Result<ExportRecord> read_export_record(int dir, const std::filesystem::path& folder);

// Writes record into folder in the first form, crash-safely (base::write_file). store_id must be
// set. Errors: the file error "<record path>: <OS message>".
store::Result<void> write_export_record(const std::filesystem::path& folder,
                                        const ExportRecord& record);

}  // namespace plim::exchange
