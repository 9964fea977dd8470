// Opening a note without waiting for the worker: the commands whose row runs on the reader are
// answered through a second, read-only connection whenever no command still queued before them
// can change what they read, so that a click is answered at once while a long import, export or
// sync round holds the worker.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/dispatcher.hpp"

namespace plim::host {

class SideReads {
 public:
  // Opens the reading connection (store::Db::open_reader) on the first read, on the calling
  // thread; when it fails (a store kept in memory) every read queues as before.
  // execution.worker runs the reads, on a thread other than the store worker's (a CommandQueue
  // of their own); replies go through execution.ui, as the dispatcher's do.
  using OpenReader = std::function<store::Result<store::Db>()>;
  SideReads(OpenReader open_reader, Execution execution);
  // With a reading connection open already.
  SideReads(std::shared_ptr<store::Db> reader, Execution execution);
  SideReads(const SideReads&) = delete;
  SideReads& operator=(const SideReads&) = delete;

  // For each command the page sends, before it is handed on: the notes its row says it may
  // change count as changing until the returned reply, which calls `reply`, has been called (one
  // note for Changes::named_note, every note for a change of any note, none for reads and for
  // commands that only add notes). Called on the user-interface thread.
  Reply track(std::string_view name, const nlohmann::json& args, Reply reply);

  // Wraps work queued on the worker outside the page's commands (sync rounds): every note counts
  // as changing from now until the task has run or been dropped. Any thread.
  std::function<void()> track_all(std::function<void()> task);

  // Answers a command whose row runs on the reader through the reading connection, as the
  // dispatcher would, when no tracked work can still change the note its "id" names, and returns
  // true (reply is then called once, through execution.ui). Returns false without calling reply
  // for any other command, or while the note may still change: the caller queues it as usual,
  // behind the change. Called on the user-interface thread.
  bool answer(std::string_view name, const nlohmann::json& args, const Reply& reply);

 private:
  void begin(const std::string* id);
  void end(const std::string* id);
  Dispatcher* reads();  // null when no reading connection can be had

  OpenReader open_reader_;
  Execution execution_;
  std::optional<Dispatcher> reads_;  // over the reading connection, made on the first read
  bool unavailable_ = false;         // opening it failed: reads queue
  std::mutex mutex_;
  std::unordered_map<std::string, int> changing_;  // note id -> tracked commands not yet done
  int changing_all_ = 0;
};

}  // namespace plim::host
