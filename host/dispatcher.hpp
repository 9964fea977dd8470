// The command router: finds a command's row in the registry and runs its handler where the row
// says, with the backup, the sync round and the reads beside the worker that the row asks for.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "host/app_state.hpp"
#include "host/command.hpp"
#include "host/command_table.hpp"

namespace plim::host {

class SideReads;

// How the dispatcher runs its work. An empty member runs its tasks at once on the calling thread:
// the default for plim-cli and tests, where every command answers before dispatch returns.
struct Execution {
  // Store work and file reading and writing. Must run tasks one at a time in the order they were
  // posted (a CommandQueue), so a list sent after a save sees the save.
  Post worker;
  // The user-interface thread: the panels are shown there and every reply is called there.
  Post ui;
  // Progress of the commands whose row names a progress kind, on the thread that does their
  // work (see thinned_progress); empty: not reported.
  ProgressSink progress;
  // Long store work that must not hold the worker while it runs: an import chosen in a panel,
  // which writes in short transactions and lets the commands sent meanwhile run between them.
  // Runs tasks one at a time in the order they were posted, on a thread other than the worker
  // (a CommandQueue of its own); empty: on the worker.
  Post background;
};

// Compact JSON text of a value; byte sequences that are not valid UTF-8 become U+FFFD.
std::string to_text(const nlohmann::ordered_json& value);

// "Command <name> not found": the shell's rejection for a name dispatch() does not handle.
std::string not_found_text(std::string_view name);

// The running program's file, read from /proc/self/exe; empty when it cannot be read. Read it
// once at start: after an update has replaced the file, the kernel names it "… (deleted)".
std::filesystem::path running_program();

class Dispatcher {
 public:
  // services.db must be set; every other service may be missing, and the commands that need it
  // are then unknown. An empty services.clock means the system clock; an empty services.program
  // is read once here. side (optional, not owned) answers reads beside the worker and must
  // outlive the dispatcher. The caller keeps the services alive as long as the dispatcher, and
  // the dispatcher alive until its worker has run every task posted to it. table: the registry
  // (tests may hand another).
  Dispatcher(Services services, Execution execution = {}, SideReads* side = nullptr,
             std::span<const Command> table = commands());
  // The store commands and, with dialogs, the two file commands.
  Dispatcher(std::shared_ptr<AppState> state, FileDialogs* dialogs, Clock clock = {},
             Execution execution = {});

  // Returns false, without calling reply, when name is not one of the commands (or needs a
  // service this dispatcher lacks); the caller then rejects with not_found_text(name).
  // Otherwise reply is called exactly once, through execution.ui, whatever the handler does:
  // a handler (or a task it posts through Call) that throws answers with the exception's text,
  // and one that drops its reply answers "Command <name> ended without an answer". The handler
  // runs where its row says; with the default execution every command but those that wait for
  // a panel answers before dispatch returns. Called on the user-interface thread.
  bool dispatch(std::string_view name, const nlohmann::json& args, Reply reply);

  // The row for name that this dispatcher serves, or null.
  const Command* find(std::string_view name) const;

 private:
  struct Context;
  std::shared_ptr<const Context> context_;
  SideReads* side_;
  std::span<const Command> table_;
};

}  // namespace plim::host
