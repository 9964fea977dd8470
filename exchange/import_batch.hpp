// What a reader of another program's export hands the store, and what an import ends with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/import_payload.hpp"

namespace plim::exchange {

// A file, folder or note left out of an import, and why. path names the file (or the archive
// member, or "<file>: <note title>" for one note of a file holding many).
struct Skipped {
  std::filesystem::path path;
  std::string reason;
};

// The notes one reader made from its input, in the input's order, none stored yet.
struct ImportBatch {
  std::vector<store::InNote> notes;
  std::vector<Skipped> skipped;
  // Attachments that could not be kept; each left a line "[attachment: <file name>]" in its
  // note's body.
  std::int64_t attachments = 0;
};

// What an import did, for the window's summary and plim-cli's output.
struct ImportSummary {
  std::string format;      // the input's kind as a user names it: "Evernote", "Markdown folder"…
  std::int64_t added = 0;  // notes added to the store
  std::int64_t updated = 0;  // notes of the store the input edited (a Markdown folder's files)
  std::int64_t tags = 0;     // distinct tags among the notes added
  std::int64_t attachments = 0;
  std::vector<Skipped> skipped;
};

}  // namespace plim::exchange
