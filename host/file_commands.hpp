// The JSON export file command: the note collection written to a file chosen in the save panel.
// (Imports through the panels are exchange_commands'.)
#pragma once

#include <chrono>
#include <string>

#include "host/command.hpp"
#include "shell/file_dialogs.hpp"

namespace plim::host {

// The panels' filter: "JSON" with the single extension "json".
FileDialogs::Filter json_filter();

// "notes-export-YYYY-MM-DD.json" for the UTC calendar date of now; a time before 1970 gives
// 1970-01-01. Years past 9999 are written with all their digits.
std::string suggested_export_name(std::chrono::system_clock::time_point now);

// "export_notes_to_file": makes the document first on the worker (a store error answers at once
// and shows no panel), then asks the panels for a place on the user-interface thread, writes the
// document there atomically on the worker and answers the path, or null when the user
// cancelled. Starts on the user-interface thread; uses Services::dialogs (never null here).
void export_notes_to_file(Call& call, const Reply& reply);

}  // namespace plim::host
