// The command router: one row per command, one exception boundary, one answer per call.
#include "host/dispatcher.hpp"

#include <system_error>
#include <utility>

#include "host/answer_once.hpp"
#include "host/backups.hpp"
#include "host/command_args.hpp"
#include "host/json_text.hpp"
#include "host/note_list_parts.hpp"
#include "host/side_reads.hpp"
#include "host/sync_runner.hpp"

namespace plim::host {

// Queued tasks each hold a shared_ptr to this, so the services and executors they use last until
// the final task is gone.
struct Dispatcher::Context {
  Services services;
  Execution run;
};

namespace {

void at_once(std::function<void()> task) { task(); }

// A change made here, which a sync round sends to the other devices.
bool is_local_change(Changes changes) {
  // synced_notes is left out, so start_sync or sync_now does not count as a change made here.
  return changes == Changes::named_note || changes == Changes::added_notes ||
         changes == Changes::every_note;
}

bool available(const Command& row, const Services& services) {
  switch (row.needs) {
    case Needs::store:
      return true;
    case Needs::panels:
      return services.dialogs != nullptr;
    case Needs::backups:
      return services.backups != nullptr;
    case Needs::sync:
      return services.sync != nullptr;
  }
  // Reached only by a value outside the cases above, which counts as unavailable.
  return false;
}

// post, with each task run inside the call's exception boundary.
Post guarded_post(Post post, Reply reply) {
  return [post = std::move(post), reply = std::move(reply)](std::function<void()> task) {
    // The task may run long after the handler has returned, outside the boundary set up in
    // dispatch(). Guarding it again turns its exception into this call's answer instead of a line
    // logged by the queue.
    post([task = std::move(task), reply] { guarded(reply, task); });
  };
}

}  // namespace

store::Progress Call::store_progress() const {
  // An empty Progress is a valid result; callers test it before reporting.
  if (command.progress == nullptr || !progress) return {};
  return thinned_progress(command.progress, progress);
}

std::string to_text(const nlohmann::ordered_json& value) {
  std::string out;
  try {
    append_json_text(out, value);
  } catch (...) {
    // Only allocation can fail here; answer with valid JSON all the same.
    return "null";
  }
  return out;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::filesystem::path running_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

// Fills the missing services and executors before they are frozen in the const Context. An empty
// background stays empty, because dispatch() substitutes the worker for it on each call.
Dispatcher::Dispatcher(Services services, Execution execution, SideReads* side,
                       std::span<const Command> table)
    : side_(side), table_(table) {
  if (!services.lists) services.lists = std::make_shared<NoteListParts>();
  if (!services.clock) services.clock = [] { return std::chrono::system_clock::now(); };
  if (services.program.empty()) services.program = running_program();
  if (!execution.worker) execution.worker = at_once;
  if (!execution.ui) execution.ui = at_once;
  context_ = std::make_shared<const Context>(Context{std::move(services), std::move(execution)});
}

Dispatcher::Dispatcher(std::shared_ptr<AppState> state, FileDialogs* dialogs, Clock clock,
                       Execution execution)
    : Dispatcher(
          [&] {
            Services s = Services::of(state->db);
            s.dialogs = dialogs;
            s.clock = std::move(clock);
            return s;
          }(),
          std::move(execution)) {}

const Command* Dispatcher::find(std::string_view name) const {
  const Command* row = find_command(table_, name);
  // An unmet need gives the same null as an unknown name, so callers cannot tell the two apart.
  return row != nullptr && available(*row, context_->services) ? row : nullptr;
}

bool Dispatcher::dispatch(std::string_view name, const nlohmann::json& args, Reply reply) {
  const Command* row = find(name);
  if (row == nullptr) return false;
  // When the side reader takes the call, nothing below runs. If it declines, a reader row goes on
  // to the worker like any other.
  if (row->runs_on == RunsOn::reader && side_ != nullptr && side_->answer(name, args, reply)) {
    return true;
  }
  const Context& cx = *context_;
  // The reads beside the worker wait for this call's notes until it has answered, also when it
  // answers through the fallback of answer_once.
  if (side_ != nullptr) reply = side_->track(name, args, std::move(reply));
  reply = answer_once(std::move(reply), cx.run.ui, name);
  if (cx.services.sync != nullptr && is_local_change(row->changes)) {
    cx.services.sync->local_change();
  }
  if (cx.services.backups != nullptr && row->backup != BackupBefore::never) {
    // Posted before the command, so the worker's FIFO order puts the backup first. This holds for
    // panel commands too, since their step is posted only once a path is chosen.
    cx.run.worker(
        [backups = cx.services.backups, when = row->backup] { backups->before_command(when); });
  }
  // The task may outlive the caller's args, hence the copy, and it holds the context itself rather
  // than the local cx.
  auto run = [context = context_, row, reply, args = flat_args(args)] {
    const Context& cx = *context;
    Call call{
        .command = *row,
        .args = args,
        .db = *cx.services.db,
        .services = cx.services,
        .worker = guarded_post(cx.run.worker, reply),
        .ui = guarded_post(cx.run.ui, reply),
        .background = guarded_post(cx.run.background ? cx.run.background : cx.run.worker, reply),
        .progress = row->progress != nullptr ? cx.run.progress : ProgressSink()};
    // call ends with this lambda. Handlers that finish later, such as the panel imports, must copy
    // what they need from it.
    guarded(reply, [&] { row->handler(call, reply); });
  };
  if (row->runs_on == RunsOn::window) {
    run();
  } else {
    cx.run.worker(std::move(run));
  }
  return true;
}

}  // namespace plim::host
