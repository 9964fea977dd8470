// The window's sync: rounds through the folder the store syncs with, at start, a couple of
// seconds after local changes, when the folder changes and every minute; the page's sync
// commands; and the state the sidebar footer shows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/app_state.hpp"
#include "host/command.hpp"
#include "sync/round.hpp"

namespace plim::host {

inline constexpr char kSyncStatusEvent[] = "plim://sync-status";
inline constexpr char kNotesChangedEvent[] = "plim://notes-changed";

// A round this long after a local change, unless more changes follow; autosave writes every
// 600 ms while the user types, so a pause of this length ends a burst of typing.
inline constexpr std::chrono::milliseconds kAfterLocalChange{2000};
// ... but no later than this after the first change not yet sent.
inline constexpr std::chrono::milliseconds kLocalChangeAtMost{10000};
// After the folder changes: the sync engine writes a file in pieces and renames it; wait for
// the burst to end.
inline constexpr std::chrono::milliseconds kAfterFolderChange{1000};
inline constexpr std::chrono::milliseconds kFolderChangeAtMost{5000};
inline constexpr std::chrono::seconds kEveryRound{60};
// The round at start waits this long, so that the page's first list is read before it.
inline constexpr std::chrono::milliseconds kStartDelay{1000};

struct SyncHooks {
  // The worker that runs the page's store commands: rounds run there, in order with them, so a
  // save the page sent before a round is in the round and one sent after sees its result.
  Post worker;
  // The user-interface thread; every hook below is called there.
  Post ui;
  // The state changed: the sync_status answer, for kSyncStatusEvent.
  std::function<void(const nlohmann::json& status)> status;
  // A round changed notes: {"round", "received", "conflicts"}, for kNotesChangedEvent.
  std::function<void(const nlohmann::json& change)> notes_changed;
  // The folders to watch from now on (none when sync is off); changes there call
  // folder_changed().
  std::function<void(const std::vector<std::filesystem::path>& folders)> watch;
};

class SyncRunner {
 public:
  SyncRunner(std::shared_ptr<AppState> state, SyncHooks hooks);
  // stop().
  ~SyncRunner();
  SyncRunner(const SyncRunner&) = delete;
  SyncRunner& operator=(const SyncRunner&) = delete;

  // Starts the schedule: a round after kStartDelay when the store syncs with a folder. Call once.
  void start();
  // No round starts after this; one already running on the worker finishes. Any thread but
  // the worker's.
  void stop();

  // Any thread. A local change of the notes: a round follows after kAfterLocalChange.
  void local_change();
  // Any thread. Something in a watched folder changed: a round follows after
  // kAfterFolderChange.
  void folder_changed();

  // The state the sidebar footer shows: {"folder": path | null, "state": "off" | "idle" |
  // "syncing" | "error", "last_synced_at": ms | null, "error": text | null, "round": the number
  // of the last notes-changed event (0: none yet), "withheld": the notes other devices removed
  // that the last round held back as a mass deletion (0: none; until the user settles it,
  // rounds send local changes and apply nothing from the folder), "skipped": the lines the last
  // round gave for parts of the folder it skipped, "too_large": the notes sync cannot carry
  // (store::Db::notes_beyond_limits) as [{"id", "title", "reason"}], found again after each
  // round that sent or received notes}, as JSON text. Any thread.
  std::string status_text() const;
  // Remembers the folder the panel chose, for start_sync. Any thread.
  void choose(std::string folder);
  // On the worker. A first round with the chosen folder (or, when none was chosen, the one
  // synced with) and passphrase (nullopt: none), then status_text(); a failure (wrong or missing
  // passphrase, unusable folder) is the rejection and changes nothing.
  Answer start_sync(const std::optional<std::string>& passphrase);
  // On the worker. A round now, then status_text(); a failed round is the rejection.
  Answer sync_now();
  // On the worker. The user's answer to a held mass deletion: a round that removes those notes
  // here too (MassDeletion::kApply) or keeps them and sends them back (MassDeletion::kKeep),
  // then status_text(); a failed round is the rejection.
  Answer settle_deletions(sync::MassDeletion how);
  // On the worker. Forgets the folder: status_text() with sync off.
  Answer stop_sync();
  // On the worker. The page has taken in the notes-changed events up to round `upto`: true.
  Answer seen(std::int64_t upto);

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;
  enum class Phase { Off, Idle, Syncing, Error };

  void schedule_loop();
  // A round `after` from now, but no later than `at_most` after the first call since the last
  // round (first); nothing while sync is off.
  void round_soon(std::optional<SteadyTime>& due, std::optional<SteadyTime>& first,
                  std::chrono::milliseconds after, std::chrono::milliseconds at_most);
  // On the worker. Runs one round with folder (the recorded one when empty) and answers its
  // error text, if any. A failed round the user asked for with a new folder or passphrase
  // (`trying`) leaves the state as it was.
  std::optional<std::string> round(const std::optional<std::string>& folder,
                                   const std::optional<std::string>& passphrase, bool trying,
                                   sync::MassDeletion mass_deletion = sync::MassDeletion::kHold);
  nlohmann::json status_locked() const;
  void publish();  // sends the status to the page
  void rewatch(const std::optional<std::string>& folder);
  // The status, or error as the rejection.
  Answer status_or(const std::optional<std::string>& error) const;

  std::shared_ptr<AppState> state_;
  SyncHooks hooks_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool queued_ = false;  // an automatic round is posted and has not finished
  std::optional<SteadyTime> periodic_, local_, first_local_, folder_due_, first_folder_;
  Phase phase_ = Phase::Off;
  std::optional<std::string> folder_;  // the folder synced with
  std::optional<std::string> chosen_;  // the folder the panel chose last
  std::optional<std::int64_t> last_synced_ms_;
  std::string error_;
  std::int64_t rounds_with_changes_ = 0;
  int withheld_ = 0;
  std::vector<std::string> skipped_;
  std::optional<nlohmann::json> too_large_;  // nullopt until a round found them
  std::thread scheduler_;
};

}  // namespace plim::host
