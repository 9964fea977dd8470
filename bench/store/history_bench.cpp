// Note history's cost: a simulated year of use on a generated store, then the history's size
// beside full copies and the live text, reading a state and a history list, and a save that
// records history beside the statement today's save runs, measured in the same run.
// PLIM_BENCH_NOTES (default 10,000), PLIM_BENCH_DAYS (default 365), PLIM_BENCH_EXTRA_NOTES
// (notes added after the year before the reads are timed; default 90,000).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "generator.hpp"
#include "store/history_thinning.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using plim::store::history::kDay;

// The fallback applies only when the variable is unset. Text that does not start with a number
// parses as 0, and "5k" parses as 5.
std::size_t env_count(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The first column of a one-row query as a number, through a separate connection.
std::int64_t scalar(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  // Stays -1 when the statement cannot be prepared or yields no row. A NULL result, such as sum()
  // over an empty table, reads as 0 instead.
  std::int64_t v = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    v = sqlite3_column_int64(stmt, 0);
  }
  // Finalized before the close, because sqlite3_close refuses a connection that still has a live
  // statement.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return v;
}

// Timing samples in ms. median() sorts them in place, so the order of arrival is lost. With an
// even count it takes the upper middle value: of 200 samples, ms[100], the 101st smallest. With no
// samples both figures are 0.
struct Stats {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
  double max() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Does not return, so callers can use a result right after checking it. std::exit skips the
// destructors of main's locals and the folder removal at its end, so the temporary store stays on
// disk.
void die(const char* what, const plim::store::Error& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.message.c_str());
  std::exit(1);
}

}  // namespace

// The phases share one file, one simulated clock and the `recent` list, and their order matters:
// sizes are taken after thinning but before the timed saves and the extra import, which would
// change them.
int main() {
  const std::size_t notes = env_count("PLIM_BENCH_NOTES", 10000);
  const std::size_t days = env_count("PLIM_BENCH_DAYS", 365);
  const std::size_t extra = env_count("PLIM_BENCH_EXTRA_NOTES", 90000);
  std::string t = (fs::temp_directory_path() / "plim-history-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place, so t holds the real folder name afterwards.
  if (::mkdtemp(t.data()) == nullptr) return 1;
  const fs::path dir = t;
  const fs::path file = dir / "plim.db";
  auto db = plim::bench::make_store(file, notes);
  if (!db) die("make_store", db.error());
  auto list = db->list();
  if (!list) die("list", list.error());
  std::vector<std::string> ids;
  for (const auto& n : *list) ids.push_back(n.id);
  list->clear();

  // The store's clock function shares ownership of this number, so advancing *now moves the
  // store's time without waiting, and the number lives as long as the store keeps the function.
  auto now = std::make_shared<std::int64_t>(plim::store::now_ms());
  db->set_clock([now] { return *now; });
  std::mt19937_64 rng(7);
  // Uniform over 0 to n - 1. n must be at least 1, since n - 1 wraps around at 0.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  std::deque<std::string> recent;  // most recently edited first
  const char* words[] = {"alpha",  "meeting", "draft", "plan", "note", "idea", "list", "todo",
                         "review", "budget",  "call",  "the",  "and",  "with", "for",  "later"};

  // 50 sessions a day: four in five on one of the 50 notes edited last, the rest anywhere; each
  // changes about 3 % of its note over 5 saves 600 ms apart, then the window leaves the note.
  std::size_t saves = 0;
  Stats rapid_save;
  const auto year = Clock::now();
  for (std::size_t d = 0; d < days; ++d) {
    for (int s = 0; s < 50; ++s) {
      *now += kDay / 50 + static_cast<std::int64_t>(pick(60'000));
      // pick(5) is nonzero four times in five. The very first session finds `recent` empty and
      // draws from all ids. `recent` keeps up to 200 ids, but sessions choose among its first 50;
      // the timed loops after the year draw from the whole list.
      const std::string id = !recent.empty() && pick(5) != 0
                                 ? recent[pick(std::min<std::size_t>(recent.size(), 50))]
                                 : ids[pick(ids.size())];
      auto note = db->get(id);
      if (!note || !*note) die("get", note ? plim::store::Error{"missing"} : note.error());
      std::string body = (*note)->body;
      const std::string title = (*note)->title;
      for (int k = 0; k < 5; ++k) {
        // 0.6 % of the body per save, so five saves make about 3 %: a body of 2,000 bytes gives 12
        // bytes a save, 60 in all. Short bodies still change by 8 bytes.
        const std::size_t span = std::max<std::size_t>(body.size() * 6 / 1000, 8);
        // An empty body gives pick(1), which is 0, so the replacement below becomes a plain
        // insertion.
        const std::size_t at = pick(std::max<std::size_t>(body.size(), 1));
        std::string words_in;
        while (words_in.size() < span) words_in += std::string(words[pick(16)]) + " ";
        // Whole words are inserted, so the new text can be longer than the span: "meeting plan "
        // puts 13 bytes in place of 12. Near the end fewer bytes are replaced and the body grows.
        // Byte positions cannot split a character because the generated text is ASCII.
        body.replace(at, std::min(span, body.size() - at), words_in);
        const auto t0 = Clock::now();
        if (auto u = db->update(id, title, body, false); !u) die("update", u.error());
        // The first save of a session follows a long jump of the clock, so it is left out; the
        // other four come 600 ms after the one before.
        if (k > 0) rapid_save.add(ms_since(t0));
        ++saves;
        *now += 600;
      }
      if (auto c = db->checkpoint_history(id); !c) die("checkpoint", c.error());
      // Removing the id before putting it in front keeps the list free of duplicates.
      std::erase(recent, id);
      recent.push_front(id);
      if (recent.size() > 200) recent.pop_back();
    }
  }
  const double year_s = ms_since(year) / 1000;
  // Runs after the year's time has been read, so thinning is not part of the printed seconds.
  if (auto th = db->thin_history(); !th) die("thin", th.error());

  // The casts to BLOB make length() count bytes; on text it counts characters.
  const std::int64_t live = scalar(
      file, "SELECT sum(length(CAST(title AS BLOB)) + length(CAST(body AS BLOB))) FROM notes");
  // Counts the data, the title's bytes and a flat 24 for each row.
  const std::int64_t stored =
      scalar(file, "SELECT sum(length(data) + length(CAST(title AS BLOB)) + 24) FROM note_history");
  const std::int64_t full = scalar(file, "SELECT sum(size) FROM note_history");
  const std::int64_t states = scalar(file, "SELECT count(*) FROM note_history");
  // Rows without a base are reported as full states, and the remainder as differences.
  const std::int64_t fulls = scalar(file, "SELECT count(*) FROM note_history WHERE base IS NULL");
  std::printf("simulated %zu days on %zu notes: %zu saves in %.1f s\n", days, notes, saves, year_s);
  std::printf("states kept after thinning: %lld (%lld full, %lld differences)\n",
              static_cast<long long>(states), static_cast<long long>(fulls),
              static_cast<long long>(states - fulls));
  std::printf("live text:                %10.2f MB\n", live / 1e6);
  std::printf("history as full copies:   %10.2f MB (%.1f %% of live text)\n", full / 1e6,
              100.0 * full / live);
  std::printf("history as stored:        %10.2f MB (%.1f %% of live text; goal <= 25 %%)\n",
              stored / 1e6, 100.0 * stored / live);

  // Saves: ours (a rapid save, and a save that records the text it replaces) beside the
  // statement today's save runs, on the same note and file.
  Stats recording_save, today_save;
  sqlite3* raw = nullptr;
  sqlite3_open(file.c_str(), &raw);
  // As the store's own connection runs.
  sqlite3_exec(raw, "PRAGMA synchronous = NORMAL; PRAGMA busy_timeout = 5000;", nullptr, nullptr,
               nullptr);
  // Prepared once, outside the timed part, then bound, stepped and reset for each save.
  sqlite3_stmt* upd = nullptr;
  sqlite3_prepare_v2(
      raw, "UPDATE notes SET title = ?1, body = ?2, pinned = ?3, updated_at = ?4 WHERE id = ?5", -1,
      &upd, nullptr);
  for (int i = 0; i < 200; ++i) {
    const std::string& id = recent[pick(recent.size())];
    auto note = db->get(id);
    // The counter makes this text differ from the stored one, and the "y" added later makes the
    // raw save's text differ again, so both saves write a change.
    std::string body = (*note)->body + " x" + std::to_string(i);
    *now += 2 * 60'000;
    auto t0 = Clock::now();
    if (auto u = db->update(id, (*note)->title, body, false); !u) die("update", u.error());
    recording_save.add(ms_since(t0));
    body += "y";
    t0 = Clock::now();
    // SQLITE_STATIC means SQLite keeps the pointer without copying, so the title, body and id must
    // stay unchanged until the step is done.
    sqlite3_bind_text(upd, 1, (*note)->title.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(upd, 2, body.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(upd, 3, 0);
    sqlite3_bind_int64(upd, 4, *now);
    sqlite3_bind_text(upd, 5, id.c_str(), -1, SQLITE_STATIC);
    // No transaction is open on this connection, so the update commits within the step and the
    // commit is part of the measured time.
    sqlite3_step(upd);
    // A statement that has been stepped must be reset before it can be bound again in the next
    // round.
    sqlite3_reset(upd);
    auto back = db->get(id);  // today's save answers the note read back
    today_save.add(ms_since(t0));
  }
  sqlite3_finalize(upd);
  sqlite3_close(raw);
  std::printf("save, today's statement + read back: median %.3f ms\n", today_save.median());
  std::printf("save with history, rapid (no state):  median %.3f ms\n", rapid_save.median());
  std::printf("save with history, recording a state: median %.3f ms (max %.3f)\n",
              recording_save.median(), recording_save.max());

  if (extra > 0) {
    const auto t0 = Clock::now();
    // Seed 99 gives ids starting "bench-99-", which cannot clash with the "bench-42-" ids of the
    // first store. The printed time includes generating the document.
    if (auto r = db->import_json(plim::bench::make_document(extra, 99)); !r)
      die("import", r.error());
    std::printf("added %zu notes (%.1f s): %lld notes\n", extra, ms_since(t0) / 1000,
                static_cast<long long>(scalar(file, "SELECT count(*) FROM notes")));
  }
  Stats read, open_list;
  std::size_t longest = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string& id = recent[pick(recent.size())];
    auto t0 = Clock::now();
    auto h = db->note_history(id);
    open_list.add(ms_since(t0));
    if (!h) die("note_history", h.error());
    longest = std::max(longest, h->size());
    // pick needs at least one entry. A note without history still counts in the list timing, but
    // not in the state reads.
    if (h->empty()) continue;
    const auto rev = (*h)[pick(h->size())].revision;
    t0 = Clock::now();
    auto r = db->get_revision(id, rev);
    read.add(ms_since(t0));
    if (!r || !*r) die("get_revision", r ? plim::store::Error{"missing"} : r.error());
  }
  std::printf(
      "open a history list: median %.3f ms, max %.3f ms (goal <= 30 ms; longest list %zu)\n",
      open_list.median(), open_list.max(), longest);
  std::printf("read a state:        median %.3f ms, max %.3f ms (goal <= 20 ms)\n", read.median(),
              read.max());
  { const plim::store::Db closing = std::move(*db); }
  // The block above has already destroyed the store, so its connection is closed before its files
  // are removed.
  fs::remove_all(dir);
  return 0;
}
