// The two file commands: export the note collection to a file chosen in the save panel, and
// import a document from a file chosen in the open panel.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "host/dispatcher.hpp"
#include "host/file_dialogs.hpp"
#include "store/db.hpp"

namespace plim::host {

// The panels' filter: "JSON" with the single extension "json".
FileDialogs::Filter json_filter();

// "notes-export-YYYY-MM-DD.json" for the UTC calendar date of now; a time before 1970 gives
// 1970-01-01. Years past 9999 are written with all their digits.
std::string suggested_export_name(std::chrono::system_clock::time_point now);

// "export_notes_to_file": makes the document first (a store error answers at once and shows no
// panel), then asks dialogs for a place, writes the document there atomically and answers the
// path, or null when the user cancelled. reply is called exactly once, from the panel's callback.
void export_notes_to_file(std::shared_ptr<store::Db> db, FileDialogs& dialogs, const Clock& clock,
                          Reply reply);

// "import_notes_from_file": asks dialogs for a file, reads it as UTF-8 and imports it; answers
// the number of notes added, or null when the user cancelled (the store is then not touched).
void import_notes_from_file(std::shared_ptr<store::Db> db, FileDialogs& dialogs, Reply reply);

}  // namespace plim::host
