// Reading a Simplenote export: the notes.json file with its active and trashed notes.
#pragma once

#include <string_view>

#include "exchange/import_batch.hpp"
#include "store/error.hpp"

namespace plim::exchange {

// The notes of a Simplenote notes.json text: an object with the lists activeNotes and
// trashedNotes (either may be missing), active notes first. Each note's content gives the title
// (its first line, without a leading "# " heading mark) and the body (the lines after it, blank
// lines at its start dropped); tags, pinned (systemTags holds "pinned", or pinned is true) and
// times (the ISO 8601 texts creationDate and lastModified; one that cannot be read leaves the
// time to the store). Trashed notes go to the Trash, trashed now. A note that is not an object
// or whose content is not text is skipped, named by its place ("trashedNotes[3]").
// Errors: text that is not JSON (the reader's message), or not an object holding either list.
store::Result<ImportBatch> read_simplenote(std::string_view json);

}  // namespace plim::exchange
