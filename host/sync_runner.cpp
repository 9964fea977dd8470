// Scheduling and running the window's sync rounds, and the page's sync commands.
#include "host/sync_runner.hpp"

#include <algorithm>
#include <iostream>
#include <system_error>
#include <utility>

#include "host/dispatcher.hpp"
#include "store/clock.hpp"
#include "sync/folder.hpp"
#include "sync/folder_setup.hpp"
#include "sync/local.hpp"
#include "sync/round.hpp"
#include "sync/unseen.hpp"

namespace plim::host {
namespace {

using Steady = std::chrono::steady_clock;
using json = nlohmann::json;

// The earliest of the times that are set.
std::optional<Steady::time_point> earliest(
    std::initializer_list<std::optional<Steady::time_point>> times) {
  std::optional<Steady::time_point> out;
  // Unset times are skipped: {unset, 5 s, 3 s} gives 3 s, and all unset gives nothing, which the
  // scheduler takes as no round due.
  for (const auto& t : times) {
    if (t && (!out || *t < *out)) out = t;
  }
  return out;
}

}  // namespace

// Rounds come from two sides: the scheduler thread queues automatic ones through hooks_.worker,
// and the page's commands call round directly. Fields used by both sides are read and written
// under mutex_, while store work and hooks run without it, so that a status request need not wait
// for a whole round.
SyncRunner::SyncRunner(std::shared_ptr<AppState> state, SyncHooks hooks)
    : state_(std::move(state)), hooks_(std::move(hooks)) {}

SyncRunner::~SyncRunner() { stop(); }

// The scheduler thread can start before the folder is known: with folder_ unset it finds nothing
// due and sleeps until the worker task below wakes it.
void SyncRunner::start() {
  scheduler_ = std::thread([this] { schedule_loop(); });
  // The store is read on the worker, after whatever the page asked first.
  hooks_.worker([this] {
    if (auto r = sync::record_remote_changes(*state_->db); !r) {
      std::cerr << "[plim] sync: " << r.error().message << '\n';
    }
    auto folder = sync::sync_folder(*state_->db);
    {
      std::lock_guard lock(mutex_);
      // A folder set in the meantime is kept, together with its phase and times.
      if (folder && *folder && !folder_) {
        folder_ = *folder;
        phase_ = Phase::Idle;
        periodic_ = Steady::now() + kStartDelay;
      }
    }
    wake_.notify_all();
  });
}

// May be called more than once, as the destructor does after an explicit stop: the second call
// finds nothing to join. The flag is set under the lock so that the scheduler cannot miss it
// between testing it and going to sleep.
void SyncRunner::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (scheduler_.joinable()) scheduler_.join();
}

void SyncRunner::local_change() {
  round_soon(local_, first_local_, kAfterLocalChange, kLocalChangeAtMost);
}

void SyncRunner::folder_changed() {
  round_soon(folder_due_, first_folder_, kAfterFolderChange, kFolderChangeAtMost);
}

// Puts a round off while changes keep coming, but not beyond at_most after the first of them. If
// after were 2 s and at_most 10 s, changes at 0, 1 and 2 s would make the round due at 4 s, and
// changes going on to 9 s would make it due at 10 s, not 11. Without a folder the change is not
// noted.
void SyncRunner::round_soon(std::optional<SteadyTime>& due, std::optional<SteadyTime>& first,
                            std::chrono::milliseconds after, std::chrono::milliseconds at_most) {
  {
    std::lock_guard lock(mutex_);
    if (!folder_) return;
    const auto now = Steady::now();
    if (!first) first = now;
    due = std::min(now + after, *first + at_most);
  }
  wake_.notify_all();
}

void SyncRunner::schedule_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto due = folder_ ? earliest({periodic_, local_, folder_due_}) : std::nullopt;
    // While a round is queued or running, due times may pass without a second one being queued;
    // the end of the round wakes this wait.
    if (queued_ || !due) {
      wake_.wait(lock);
      continue;
    }
    // After any wake the loop starts over, since an earlier time may have been set, the times
    // cleared or a stop asked for.
    if (Steady::now() < *due) {
      wake_.wait_until(lock, *due);
      continue;
    }
    queued_ = true;
    // Cleared before the round runs, not after it, so that a change made during the round sets a
    // new time and gets a round of its own.
    periodic_ = local_ = first_local_ = folder_due_ = first_folder_ = std::nullopt;
    // The lock must be free here: a queue that drops the task at once runs the deleter of ended on
    // this thread, and that takes mutex_ itself.
    lock.unlock();
    // The next round may be scheduled once this one has ended, whichever way it ends, and also
    // when the task is dropped unrun (the queue stopping).
    std::shared_ptr<void> ended(nullptr, [this](void*) {
      {
        std::lock_guard guard(mutex_);
        queued_ = false;
      }
      wake_.notify_all();
    });
    hooks_.worker([this, ended = std::move(ended)] {
      {
        std::lock_guard guard(mutex_);
        if (stopping_) return;  // quitting: the queue still drains, but no round starts
      }
      round(std::nullopt, std::nullopt, false);
    });
    lock.lock();
  }
}

// Runs one round and answers its error, or nothing on success. With trying set, as start_sync
// does, a failure leaves phase and error as they were and is told only to the caller. Without
// folder_in the current folder is used.
std::optional<std::string> SyncRunner::round(const std::optional<std::string>& folder_in,
                                             const std::optional<std::string>& passphrase,
                                             bool trying, sync::MassDeletion mass_deletion) {
  std::optional<std::string> folder = folder_in;
  {
    std::lock_guard lock(mutex_);
    if (!folder) folder = folder_;
    if (!folder) return "sync is off: choose a folder first";
    if (!trying) phase_ = Phase::Syncing;
  }
  if (!trying) publish();
  store::Db& db = *state_->db;
  sync::RoundOptions options;
  options.mass_deletion = mass_deletion;
  auto counts = sync::run_round_with(db, *folder, passphrase, options);
  // Only this store's own changes (sent) and other devices' (received) change which notes are
  // beyond the limits: the query reads the length of every note.
  std::optional<json> too_large;
  // The list of notes beyond the limits is asked for until it is known once, then only after a
  // round that sent or received something. If the query fails, the former list stays.
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    known = too_large_.has_value();
  }
  if (counts && (!known || counts->sent > 0 || counts->received > 0)) {
    if (auto beyond = db.notes_beyond_limits()) {
      too_large = json::array();
      for (const store::BeyondLimits& n : *beyond) {
        too_large->push_back({{"id", n.id}, {"title", n.title}, {"reason", n.reason}});
      }
    }
  }
  std::optional<std::string> error;
  json change;
  {
    std::lock_guard lock(mutex_);
    if (!counts) {
      error = counts.error().message;
      if (!trying) {
        phase_ = Phase::Error;
        error_ = *error;
      }
    } else {
      auto recorded = sync::sync_folder(db);
      // The folder recorded in the store comes first; the one just used stands in when none can be
      // read.
      folder_ = recorded && *recorded ? *recorded : *folder;
      phase_ = Phase::Idle;
      error_.clear();
      last_synced_ms_ = store::now_ms();
      withheld_ = counts->withheld;
      skipped_ = counts->skipped;
      if (too_large) too_large_ = std::move(too_large);
      // The number grows only with rounds that brought something: one receiving 3 notes becomes
      // round 1, and a following one with nothing received and no conflict sends no event and
      // leaves it at 1.
      if (counts->received > 0 || counts->conflicts > 0) {
        ++rounds_with_changes_;
        change = {{"round", rounds_with_changes_},
                  {"received", counts->received},
                  {"conflicts", counts->conflicts},
                  {"merged", counts->merged}};
      }
    }
    // The next automatic round, a minute on, whatever this one did: a folder that was missing
    // (a disk not mounted yet) is tried again.
    if (folder_ && !stopping_) periodic_ = Steady::now() + kEveryRound;
  }
  wake_.notify_all();
  if (!change.is_null()) {
    // Done before the event is sent, so that the changes already carry the number the page hands
    // back through seen.
    if (auto r = sync::number_remote_changes(db, change["round"].get<std::int64_t>()); !r) {
      std::cerr << "[plim] sync: " << r.error().message << '\n';
    }
    hooks_.ui([this, change] {
      if (hooks_.notes_changed) hooks_.notes_changed(change);
    });
  }
  // A failed try changed nothing the page shows, so it is neither published nor followed by new
  // watches.
  if (!trying || !error) {
    publish();
    std::optional<std::string> watched;
    {
      std::lock_guard lock(mutex_);
      watched = folder_;
    }
    rewatch(watched);
  }
  return error;
}

// The caller must hold mutex_. The names in kPhase are picked by the phase's numeric value, so
// they must stay in the order of Phase. A too_large list not known yet looks the same as an empty
// one.
json SyncRunner::status_locked() const {
  static constexpr const char* kPhase[] = {"off", "idle", "syncing", "error"};
  return {{"folder", folder_ ? json(*folder_) : json(nullptr)},
          {"state", kPhase[static_cast<int>(phase_)]},
          {"last_synced_at", last_synced_ms_ ? json(*last_synced_ms_) : json(nullptr)},
          {"error", phase_ == Phase::Error ? json(error_) : json(nullptr)},
          {"round", rounds_with_changes_},
          {"withheld", withheld_},
          {"skipped", skipped_},
          {"too_large", too_large_.value_or(json::array())}};
}

void SyncRunner::publish() {
  json status;
  {
    // The status is copied under the lock and handed over after it is released, so the hook may
    // call back into the runner.
    std::lock_guard lock(mutex_);
    status = status_locked();
  }
  hooks_.ui([this, status] {
    if (hooks_.status) hooks_.status(status);
  });
}

// Other devices' folders and the folder listing them; this device's own folder changes only by
// its own writes.
void SyncRunner::rewatch(const std::optional<std::string>& folder) {
  std::vector<std::filesystem::path> folders;
  if (folder) {
    const std::filesystem::path root(*folder);
    std::error_code ec;
    // Until a device has made plim-sync/ and devices/, the folder that will hold them.
    if (!std::filesystem::is_directory(sync::sync_root(root) / "devices", ec)) {
      folders.push_back(
          std::filesystem::is_directory(sync::sync_root(root), ec) ? sync::sync_root(root) : root);
    }
    // Added even if it does not exist yet. With neither folder made, the list is the root and then
    // this path.
    folders.push_back(sync::sync_root(root) / "devices");
    std::string self;
    // If the settings cannot be read, self stays empty and this device's own folder is watched
    // too.
    if (auto settings = sync::read_settings(*state_->db)) self = settings->device_id;
    for (const auto& device : sync::list_devices(root)) {
      if (device != self) folders.push_back(sync::device_dir(root, device));
    }
  }
  hooks_.ui([this, folders = std::move(folders)] {
    if (hooks_.watch) hooks_.watch(folders);
  });
}

Answer SyncRunner::status_or(const std::optional<std::string>& error) const {
  if (error) return std::unexpected(*error);
  return status_text();
}

std::string SyncRunner::status_text() const {
  std::lock_guard lock(mutex_);
  return to_text(status_locked());
}

// Kept apart from folder_, so automatic rounds stay with the old folder until start_sync succeeds
// with the new one.
void SyncRunner::choose(std::string folder) {
  std::lock_guard lock(mutex_);
  chosen_ = std::move(folder);
}

Answer SyncRunner::start_sync(const std::optional<std::string>& passphrase) {
  std::optional<std::string> folder;
  {
    std::lock_guard lock(mutex_);
    folder = chosen_ ? chosen_ : folder_;
  }
  auto error = round(folder, passphrase, true);
  // After a failure the choice is kept, so another attempt, perhaps with a different passphrase,
  // uses the same folder.
  if (!error) {
    std::lock_guard lock(mutex_);
    chosen_.reset();
  }
  return status_or(error);
}

Answer SyncRunner::sync_now() { return status_or(round(std::nullopt, std::nullopt, false)); }

Answer SyncRunner::settle_deletions(sync::MassDeletion how) {
  return status_or(round(std::nullopt, std::nullopt, false, how));
}

Answer SyncRunner::stop_sync() {
  // The store goes first: if it fails, the runner's state is untouched and syncing goes on as
  // before.
  auto stopped = sync::stop_syncing(*state_->db);
  if (!stopped) return std::unexpected(std::move(stopped.error().message));
  {
    std::lock_guard lock(mutex_);
    folder_.reset();
    chosen_.reset();
    phase_ = Phase::Off;
    error_.clear();
    withheld_ = 0;
    skipped_.clear();
    too_large_.reset();
    // With no time left set, the scheduler sleeps until a folder is set again.
    periodic_ = local_ = first_local_ = folder_due_ = first_folder_ = std::nullopt;
  }
  publish();
  // Without a folder the list is empty, which replaces the watches set for the old one.
  rewatch(std::nullopt);
  return status_text();
}

Answer SyncRunner::seen(std::int64_t upto) {
  auto r = sync::forget_remote_changes(*state_->db, upto);
  if (!r) return std::unexpected(std::move(r.error().message));
  return "true";
}

}  // namespace plim::host
