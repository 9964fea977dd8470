// Opening a note without waiting for the worker: "get_note" read through a second, read-only
// connection whenever no command still queued before it can change that note, so that a click
// is answered at once while a long import, export or sync round holds the worker.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/dispatcher.hpp"

namespace plim::host {

class SideReads {
 public:
  // reader: a read-only connection to the store file (store::Db::open_reader). execution.worker
  // runs the reads, on a thread other than the store worker's (a CommandQueue of their own);
  // replies go through execution.ui, as the dispatcher's do.
  SideReads(std::shared_ptr<store::Db> reader, Execution execution);

  // For each command the page sends, before it is handed on: the notes it may change (one note
  // for a save, a delete or a tag change; every note for a restore; none for reads, and none
  // existing for a create, a copy or an import, which only add notes) count as changing until
  // the returned reply, which calls `reply`, has been called. Called on the user-interface
  // thread.
  Reply track(std::string_view name, const nlohmann::json& args, Reply reply);

  // Wraps work queued on the worker outside the page's commands (sync rounds): every note counts
  // as changing from now until the task has run. Any thread.
  std::function<void()> track_all(std::function<void()> task);

  // Answers "get_note" through the reading connection, as the dispatcher would, when no tracked
  // work can still change that note, and returns true (reply is then called once, through
  // execution.ui). Returns false without calling reply for any other command, or while the note
  // may still change: the caller queues it as usual, behind the change. Called on the
  // user-interface thread.
  bool answer(std::string_view name, const nlohmann::json& args, const Reply& reply);

 private:
  void begin(const std::string* id);
  void end(const std::string* id);

  Dispatcher reads_;  // over the reading connection
  std::mutex mutex_;
  std::unordered_map<std::string, int> changing_;  // note id -> tracked commands not yet done
  int changing_all_ = 0;
};

}  // namespace plim::host
