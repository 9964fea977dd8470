// The panel commands over exchange/: import of any kind of input the program reads, from a file
// or a folder, with a summary of what it did, and export to a folder of Markdown files.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "exchange/import_batch.hpp"
#include "host/command.hpp"

namespace plim::host {

// The open panel's filter for an import: the files the program's readers take.
FileDialogs::Filter import_filter();

// summary as {"format", "added", "tags", "attachments", "skipped": [{"path", "reason"}]}; each
// skipped path is written relative to base when it lies inside it (else whole), ill-formed
// UTF-8 replaced.
nlohmann::ordered_json summary_json(const exchange::ImportSummary& summary,
                                    const std::filesystem::path& base);

// "import_notes_from_file" and "import_notes_from_folder": ask the open panel (a file) or the
// folder panel on the user-interface thread, then run exchange::import_path on the worker with
// the "import" progress; answer summary_json (relative to the folder chosen, or to the file's
// folder), or null when the user cancelled. An input that cannot be read or is of no kind known
// answers the reader's text and the store is unchanged. Start on the user-interface thread.
void import_notes_from_file(Call& call, const Reply& reply);
void import_notes_from_folder(Call& call, const Reply& reply);

// "export_notes_to_markdown_folder": asks the folder panel, then runs
// exchange::export_markdown_folder there on the worker with the "export" progress; answers
// {"folder", "written", "renamed", "unchanged", "removed"}, with "kept" (the names of the files
// left as they were because they changed since the last export) when there are any, or null when
// the user cancelled. A
// folder that is neither empty nor an earlier export answers the refusal's text, and nothing in
// it is touched. Starts on the user-interface thread.
void export_notes_to_markdown_folder(Call& call, const Reply& reply);

}  // namespace plim::host
