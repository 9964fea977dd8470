// The command dispatcher: maps the page's command names to store operations.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/app_state.hpp"
#include "host/transfer_progress.hpp"
#include "shell/file_dialogs.hpp"

namespace plim::host {

class NoteListParts;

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

// How the dispatcher runs its work. An empty member runs its tasks at once on the calling thread:
// the default for plim-cli and tests, where every command answers before dispatch returns.
struct Execution {
  // Store work and file reading and writing. Must run tasks one at a time in the order they were
  // posted (a CommandQueue), so a list sent after a save sees the save.
  Post worker;
  // The user-interface thread: the panels are shown there and every reply is called there.
  Post ui;
  // Progress of the four import and export commands, on the worker thread (see
  // thinned_progress); empty: not reported.
  ProgressSink progress;
};

// Compact JSON text of a value; byte sequences that are not valid UTF-8 become U+FFFD.
std::string to_text(const nlohmann::ordered_json& value);

// "Command <name> not found": the shell's rejection for a name dispatch() does not handle.
std::string not_found_text(std::string_view name);

class Dispatcher {
 public:
  // dialogs may be null (plim-cli): the two file commands are then not handled. The caller keeps
  // dialogs alive as long as the dispatcher, and the dispatcher alive until its worker has run
  // every task posted to it. An empty clock means the system clock.
  Dispatcher(std::shared_ptr<AppState> state, FileDialogs* dialogs, Clock clock = {},
             Execution execution = {});

  // Returns false, without calling reply, when name is not one of the commands; the caller then
  // rejects with not_found_text(name). Otherwise reply is called exactly once, through
  // execution.ui. The command itself runs through execution.worker, in the order of the calls;
  // the two file commands show their panel through execution.ui between their store work and
  // their file work, and answer once it has closed. note_list_part touches no store and answers
  // through execution.ui without waiting for the worker. With the default execution every command
  // but the two file commands answers before dispatch returns. Called on the user-interface thread.
  bool dispatch(std::string_view name, const nlohmann::json& args, Reply reply);

 private:
  std::shared_ptr<AppState> state_;
  FileDialogs* dialogs_;
  Clock clock_;
  Execution run_;
  // The list begin_note_list read, held until note_list_part has handed over every part.
  std::shared_ptr<NoteListParts> lists_;
};

}  // namespace plim::host
