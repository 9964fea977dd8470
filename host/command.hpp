// A command of the page: one row of the registry (its name, handler, thread, what it changes,
// the backup before it, its progress kind) and what its handler works with.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/transfer_progress.hpp"
#include "shell/file_dialogs.hpp"
#include "store/db.hpp"

namespace plim::host {

class Backups;
class NoteListParts;
class SyncRunner;

// The native panels are a platform interface of the shell.
using shell::FileDialogs;

// The answer's compact JSON text on success (ill-formed UTF-8 already replaced by U+FFFD), the
// error's text on rejection.
using Answer = std::expected<std::string, std::string>;
// Called exactly once per handled call.
using Reply = std::function<void(Answer)>;
// The wall clock the export command reads for its suggested file name.
using Clock = std::function<std::chrono::system_clock::time_point()>;
// Runs a task somewhere: on the worker thread, on the user-interface thread, or at once.
using Post = std::function<void(std::function<void()>)>;

// Where a command's handler runs.
enum class RunsOn {
  // The user-interface thread, at once: a command that touches no store, or one that shows a
  // panel first and posts its own store work to the worker (through Call::worker).
  window,
  // The store's worker, in the order the page sent the commands.
  worker,
  // Beside the worker through the store's reading connection when nothing still queued can
  // change what it reads (the note named by its "id"); on the worker otherwise.
  reader,
};

// What a command may change. The reads beside the worker wait for the notes a queued command
// may change; a local change of the notes brings a sync round soon after.
enum class Changes {
  nothing,
  named_note,    // the one note named by its "id" argument (every note when "id" is not a string)
  added_notes,   // only adds notes: every note already there stays as it is
  every_note,    // any note
  synced_notes,  // any note, through a sync round: the other devices' changes, not a local one
};

// The backup taken before a command's own work, on the worker.
enum class BackupBefore {
  never,
  always,
  // Only when the newest backup is older than a few minutes: a run of deletes costs one copy.
  after_gap,
};

// The part of the window a command needs beyond the store. Where that part is missing (plim-cli
// has no panels, no backups and no sync runner) the command is unknown, as any other name.
enum class Needs { store, panels, backups, sync };

// What every handler may use. Owned by the dispatcher; pointers not owned.
struct Services {
  std::shared_ptr<store::Db> db;  // never null
  FileDialogs* dialogs = nullptr;
  Backups* backups = nullptr;
  SyncRunner* sync = nullptr;
  std::shared_ptr<NoteListParts> lists;  // the list begin_note_list holds for note_list_part
  std::filesystem::path program;         // the running program's file, read once at start
  Clock clock;                           // never empty once the dispatcher holds it

  // The store alone: what plim-cli and the reads beside the worker have.
  static Services of(std::shared_ptr<store::Db> db) {
    Services s;
    s.db = std::move(db);
    return s;
  }
};

struct Command;

// One call of a command, as its handler sees it.
struct Call {
  const Command& command;
  const nlohmann::json& args;  // flat_args of what the page sent
  store::Db& db;               // the connection the call runs on: the store's, or the reading one
  const Services& services;
  // For the handler's later steps: a task posted through these that throws answers the call
  // with the exception's text instead of escaping.
  Post worker;
  Post ui;
  // Long store work beside the worker (Execution::background, else the worker), guarded as
  // worker is.
  Post background;
  // Where the command's progress goes (empty: not reported).
  ProgressSink progress;

  // The store's progress callback for this call's progress kind, thinned; empty when the
  // command reports none or nobody listens.
  store::Progress store_progress() const;
};

// Answers the call through reply, exactly once, now or later. Whatever it throws, and a reply it
// drops without calling, still answers the page (see Dispatcher).
using Handler = void (*)(Call& call, const Reply& reply);

// A handler that answers before it returns.
template <Answer (*F)(Call&)>
void answer_now(Call& call, const Reply& reply) {
  reply(F(call));
}

struct Command {
  std::string_view name;
  Handler handler;
  RunsOn runs_on;
  Changes changes;
  BackupBefore backup;
  const char* progress;  // "import" or "export": reported as kTransferProgressEvent; or null
  Needs needs;

  constexpr Command(std::string_view name, Handler handler, RunsOn runs_on,
                    Changes changes = Changes::nothing, BackupBefore backup = BackupBefore::never,
                    const char* progress = nullptr, Needs needs = Needs::store)
      : name(name),
        handler(handler),
        runs_on(runs_on),
        changes(changes),
        backup(backup),
        progress(progress),
        needs(needs) {}
};

}  // namespace plim::host
