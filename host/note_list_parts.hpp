// The store's list held in parts between the page's calls, so that a large list reaches the page
// a part at a time instead of as one answer that the window would wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/db.hpp"

namespace plim::host {

class NoteListParts {
 public:
  // Notes per part when the caller names no size. 100,000 notes of 60 words (the notes of
  // bench/page/ui-bench-native.mjs) read by the page in the real program, busy machine, two runs
  // each: 500 a part took 0.80-1.12 s in all, longest frame gap 26-39 ms; 2,000 (about 0.8 MB of
  // JSON) 0.66-0.70 s, 37-82 ms; 8,000 1.02-1.11 s, 62-146 ms. bench/page/responsiveness.mjs
  // times the reading after an import with this default.
  static constexpr std::size_t kDefaultPerPart = 2000;
  // A held list that the page stops taking parts of (a reload, a page gone) is let go this long
  // after its last part was handed over, or after it was read: 100,000 notes hold about 40 MB
  // of text. The page takes its parts back to back (0.5-1 s for 100,000 notes in all), so a
  // list still wanted is never near this.
  static constexpr std::chrono::milliseconds kKeepFor{30'000};

  explicit NoteListParts(std::chrono::milliseconds keep_for = kKeepFor);
  // Stops the thread that lets go of abandoned lists.
  ~NoteListParts();
  NoteListParts(const NoteListParts&) = delete;
  NoteListParts& operator=(const NoteListParts&) = delete;

  // Reads the whole list at one moment (Db::list_json_parts, whose notes carry `text`) and holds
  // it in place of any list held before, which is let go first. Answers {"list": id, "parts":
  // count} as JSON text, or the store's message. Runs on the store's worker thread, in order with
  // the other store commands.
  std::expected<std::string, std::string> begin(store::Db& db, std::size_t per_part,
                                                store::NoteText text = store::NoteText::kBody);
  // Hands over one part of the held list (a JSON array of notes) and lets go of its text; the
  // list itself is let go once every part has been taken, or kept-for after the last call that
  // touched it. Answers "note list <id> is not held (a newer one replaced it, or its part <n> was
  // taken)" for a list replaced or let go since, a part taken already or one out of range. Any
  // thread.
  std::expected<std::string, std::string> take(std::int64_t list, std::uint64_t part);

  // Whether a list is held now (for tests).
  bool holds_a_list();

 private:
  void release_locked();
  void watch();  // the thread that lets go of a list not touched for keep_for_

  const std::chrono::milliseconds keep_for_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point release_at_;
  bool stopping_ = false;
  std::thread watcher_;  // started with the first list
  std::int64_t last_id_ = 0;
  std::int64_t held_id_ = 0;  // 0: none held
  std::vector<std::string> parts_;
  std::vector<bool> taken_;
  std::size_t left_ = 0;  // parts not taken yet
};

}  // namespace plim::host
