// The store's list held in parts between the page's calls.
#include "host/note_list_parts.hpp"

#include <utility>

namespace plim::host {

NoteListParts::NoteListParts(std::chrono::milliseconds keep_for) : keep_for_(keep_for) {}

NoteListParts::~NoteListParts() {
  {
    // Set under the lock so that the watcher cannot miss it between its test and its wait. The
    // lock is released before the join, since watch needs it to wake and finish.
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void NoteListParts::release_locked() {
  // Zero marks that nothing is held. The caller holds lock_; last_id_ is left alone so that old
  // numbers are not reused.
  held_id_ = 0;
  parts_ = {};
  taken_ = {};
  left_ = 0;
}

bool NoteListParts::holds_a_list() {
  std::lock_guard guard(lock_);
  return held_id_ != 0;
}

void NoteListParts::watch() {
  std::unique_lock guard(lock_);
  while (!stopping_) {
    if (held_id_ == 0) {
      wake_.wait(guard);
    } else if (std::chrono::steady_clock::now() < release_at_) {
      // take moves release_at_ later without waking this thread; it wakes at the old time, finds
      // the new one still ahead and waits again.
      wake_.wait_until(guard, release_at_);
    } else {
      release_locked();
    }
  }
}

std::expected<std::string, std::string> NoteListParts::begin(store::Db& db, std::size_t per_part,
                                                             store::NoteText text) {
  {
    // The page has moved on from the list held before: it is let go before the new one is read,
    // so that the two are never held together.
    std::lock_guard guard(lock_);
    release_locked();
  }
  // Read without the lock, so other calls need not wait for the store. If it fails, no list is
  // held.
  auto parts = db.list_json_parts(per_part, text);
  if (!parts) return std::unexpected(std::move(parts.error().message));
  std::lock_guard guard(lock_);
  held_id_ = ++last_id_;
  left_ = parts->size();
  taken_.assign(left_, false);
  parts_ = std::move(*parts);
  release_at_ = std::chrono::steady_clock::now() + keep_for_;
  // Started with the first list and reused after that; the new thread blocks on lock_ until begin
  // returns.
  if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
  wake_.notify_all();
  return "{\"list\":" + std::to_string(held_id_) + ",\"parts\":" + std::to_string(left_) + "}";
}

std::expected<std::string, std::string> NoteListParts::take(std::int64_t list, std::uint64_t part) {
  std::lock_guard guard(lock_);
  // The bounds test must precede taken_[part], and list <= 0 keeps 0 from matching the "nothing
  // held" mark.
  if (list <= 0 || list != held_id_ || part >= parts_.size() || taken_[part]) {
    return std::unexpected("note list " + std::to_string(list) +
                           " is not held (a newer one replaced it, or its part " +
                           std::to_string(part) + " was taken)");
  }
  taken_[part] = true;
  std::string text = std::exchange(parts_[part], std::string());
  // With three parts left_ goes 2, 1, 0, and the last take frees everything at once; earlier ones
  // restart the keeping time.
  if (--left_ == 0) {
    release_locked();
  } else {
    release_at_ = std::chrono::steady_clock::now() + keep_for_;
  }
  return text;
}

}  // namespace plim::host
