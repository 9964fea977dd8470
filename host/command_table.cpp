// The registry's rows.
#include "host/command_table.hpp"

#include <array>

#include "host/backups.hpp"
#include "host/exchange_commands.hpp"
#include "host/file_commands.hpp"
#include "host/note_commands.hpp"
#include "host/sync_commands.hpp"

namespace plim::host {
namespace {

using enum RunsOn;
using enum Changes;
using enum BackupBefore;

// clang-format off
constexpr std::array kCommands{
  //       name                      handler                                runs on  changes       backup     progress  needs
  Command{"list_notes",             answer_now<list_notes>,                worker, nothing},
  Command{"get_note",               answer_now<get_note>,                  reader, nothing},
  Command{"create_note",            answer_now<create_note>,               worker, added_notes},
  Command{"update_note",            answer_now<update_note>,               worker, named_note},
  Command{"delete_note",            answer_now<delete_note>,               worker, named_note,   after_gap},
  Command{"trash_note",             answer_now<trash_note>,                worker, named_note},
  Command{"restore_note",           answer_now<restore_note>,              worker, named_note},
  Command{"list_trash",             answer_now<list_trash>,                worker, nothing},
  Command{"empty_trash",            answer_now<empty_trash>,               worker, every_note,   after_gap},
  Command{"purge_trash",            answer_now<purge_trash>,               worker, every_note},
  Command{"duplicate_note",         answer_now<duplicate_note>,            worker, added_notes},
  Command{"add_tag",                answer_now<add_tag>,                   worker, named_note},
  Command{"remove_tag",             answer_now<remove_tag>,                worker, named_note},
  Command{"note_history",           answer_now<note_history>,              worker, nothing},
  Command{"get_revision",           answer_now<get_revision>,              worker, nothing},
  Command{"restore_revision",       answer_now<restore_revision>,          worker, named_note},
  Command{"checkpoint_history",     answer_now<checkpoint_history>,        worker, nothing},
  Command{"clear_history",          answer_now<clear_history>,             worker, nothing},
  Command{"search_notes",           answer_now<search_notes>,              worker, nothing},
  Command{"search_note_ids",        answer_now<search_note_ids>,           worker, nothing},
  Command{"import_notes_json",      answer_now<import_notes_json>,         worker, added_notes,  always,    "import"},
  Command{"export_notes_json",      answer_now<export_notes_json>,         worker, nothing,      never,     "export"},
  Command{"install_dir",            answer_now<install_dir>,               window, nothing},
  Command{"begin_note_list",        answer_now<begin_note_list>,           worker, nothing},
  Command{"note_list_part",         answer_now<note_list_part>,            window, nothing},
  Command{"export_notes_to_file",   export_notes_to_file,                  window, nothing,      never,     "export", Needs::panels},
  Command{"import_notes_from_file", import_notes_from_file,                window, added_notes,  always,    "import", Needs::panels},
  Command{"import_notes_from_folder", import_notes_from_folder,            window, every_note,   always,    "import", Needs::panels},
  Command{"export_notes_to_markdown_folder", export_notes_to_markdown_folder, window, nothing,  never,     "export", Needs::panels},
  Command{"list_backups",           answer_now<list_backups>,              worker, nothing,      never,     nullptr,  Needs::backups},
  Command{"restore_backup",         answer_now<restore_backup>,            worker, every_note,   never,     nullptr,  Needs::backups},
  Command{"sync_status",            answer_now<sync_status>,               window, nothing,      never,     nullptr,  Needs::sync},
  Command{"choose_sync_folder",     choose_sync_folder,                    window, nothing,      never,     nullptr,  Needs::sync},
  Command{"start_sync",             answer_now<start_sync>,                worker, synced_notes, never,     nullptr,  Needs::sync},
  Command{"sync_now",               answer_now<sync_now>,                  worker, synced_notes, never,     nullptr,  Needs::sync},
  Command{"sync_allow_deletions",   answer_now<sync_allow_deletions>,      worker, synced_notes, always,    nullptr,  Needs::sync},
  Command{"sync_keep_deleted",      answer_now<sync_keep_deleted>,         worker, synced_notes, never,     nullptr,  Needs::sync},
  Command{"stop_sync",              answer_now<stop_sync>,                 worker, nothing,      never,     nullptr,  Needs::sync},
  Command{"sync_seen",              answer_now<sync_seen>,                 worker, nothing,      never,     nullptr,  Needs::sync},
};
// clang-format on

}  // namespace

// kCommands is a constexpr array at namespace scope, so the span and the rows it reaches stay
// valid for the whole run. The dispatcher depends on that: it captures a bare row pointer in tasks
// that the worker may run after dispatch has returned. Rows are listed whatever services exist.
// list_backups, for one, is present even when no backups service is set, and Dispatcher::find is
// what turns it away. Columns left off the end of a row take the defaults declared in Command.
std::span<const Command> commands() { return kCommands; }

// Scans the rows from the front and stops at the first match. For "get_note" in the built-in table
// it compares "list_notes", then "get_note", and returns the second row. If a table held the same
// name twice, the later row would be unreachable. The pointer leads into the caller's table, so
// that storage must outlive every use of it. Services are not considered here; the row comes back
// even when its needs are unmet.
const Command* find_command(std::span<const Command> table, std::string_view name) {
  // The loop variable has to be a reference: the address returned below must be that of the row in
  // the table, not of a copy that ends with the iteration.
  for (const Command& c : table) {
    // Whole names are compared, with case: "search_note" matches neither search_notes nor
    // search_note_ids.
    if (c.name == name) return &c;
  }
  // An unknown or empty name ends here for the built-in table. Dispatcher::find passes the null
  // on, and dispatch() then returns false without touching the reply.
  return nullptr;
}

}  // namespace plim::host
