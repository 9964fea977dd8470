// What deleting for good costs with and without wiping the deleted text (zeroed freed space, the
// full-text index merged, the log emptied): one note (Delete Forever) and 1,000 notes (Empty
// Trash) on a generated store, beside the same deletes run bare through a plain SQLite
// connection on the same file, and the parts of the wipe alone, in one run.
// PLIM_BENCH_NOTES (default 100,000), PLIM_BENCH_RUNS (default 5).
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "generator.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;
using plim::bench::Timing;

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}

[[noreturn]] void die(const char* what, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", what, message.c_str());
  std::exit(1);
}

// A plain connection to the store's file, as another program would open it: the deletes without
// the store's wipe.
class Bare {
 public:
  explicit Bare(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) die("open", sqlite3_errmsg(db_));
    run("PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;");
  }
  ~Bare() { sqlite3_close(db_); }
  Bare(const Bare&) = delete;
  Bare& operator=(const Bare&) = delete;

  void run(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string message = err != nullptr ? err : "?";
      sqlite3_free(err);
      die(sql.c_str(), message);
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string sql_text(std::string_view text) { return "'" + std::string(text) + "'"; }

void row(const char* what, const Timing& t) {
  std::printf("%-58s %10.1f %10.1f\n", what, t.wall, t.cpu);
}

}  // namespace

int main() {
  const std::size_t notes = env_count("PLIM_BENCH_NOTES", 100000);
  const std::size_t runs = env_count("PLIM_BENCH_RUNS", 5);
  constexpr std::size_t kTrashed = 1000;
  plim::bench::TempFolder folder("plim-delete");
  const fs::path file = folder.path / "plim.db";
  auto db = plim::bench::make_store(file, notes);
  if (!db) die("make_store", db.error().message);
  auto listed = db->list();
  if (!listed) die("list", listed.error().message);
  if (listed->size() < 2 * runs * (kTrashed + 2)) die("store", "too few notes for the runs");
  std::vector<std::string> ids;
  for (const auto& n : *listed) ids.push_back(n.id);
  listed->clear();
  std::size_t next = 0;
  Bare bare(file);

  // Delete Forever of one trashed note, alternating the two ways so that both meet the same
  // index; the wipe's parts are timed on a bare delete's wake.
  std::vector<Timing> plain_one, secure_one, merge, checkpoint, store_one;
  for (std::size_t r = 0; r < runs; ++r) {
    const std::string a = ids[next++];
    const std::string b = ids[next++];
    const std::string c = ids[next++];
    for (const auto& id : {a, b, c}) {
      if (!db->trash_note(id, 1).value_or(false)) die("trash_note", id);
    }
    bare.run("PRAGMA secure_delete = OFF;");
    plain_one.push_back(
        plim::bench::ms_of([&] { bare.run("DELETE FROM notes WHERE id = " + sql_text(a)); }));
    merge.push_back(plim::bench::ms_of(
        [&] { bare.run("INSERT INTO notes_fts(notes_fts) VALUES('optimize');"); }));
    checkpoint.push_back(plim::bench::ms_of([&] { bare.run("PRAGMA wal_checkpoint(TRUNCATE);"); }));
    bare.run("PRAGMA secure_delete = ON;");
    secure_one.push_back(
        plim::bench::ms_of([&] { bare.run("DELETE FROM notes WHERE id = " + sql_text(b)); }));
    store_one.push_back(plim::bench::ms_of([&] {
      if (!db->delete_note(c).value_or(false)) die("delete_note", c);
    }));
  }

  // Empty Trash of 1,000 notes, the same way.
  std::vector<Timing> plain_many, store_many;
  for (std::size_t r = 0; r < runs; ++r) {
    for (bool wiped : {false, true}) {
      std::vector<std::string_view> shown;
      for (std::size_t i = 0; i < kTrashed; ++i) {
        const std::string& id = ids[next++];
        if (!db->trash_note(id, 1).value_or(false)) die("trash_note", id);
        shown.push_back(id);
      }
      if (wiped) {
        store_many.push_back(plim::bench::ms_of([&] {
          if (db->empty_trash(shown).value_or(0) != static_cast<std::int64_t>(kTrashed)) {
            die("empty_trash", "not every shown note went");
          }
        }));
      } else {
        bare.run("PRAGMA secure_delete = OFF;");
        plain_many.push_back(plim::bench::ms_of(
            [&] { bare.run("DELETE FROM notes WHERE trashed_at IS NOT NULL;"); }));
      }
    }
  }

  std::printf("\nnotes: %zu, runs: %zu (medians)%26s %10s %10s\n", notes, runs, "", "wall ms",
              "cpu ms");
  row("Delete Forever, bare DELETE (reference)", plim::bench::median(plain_one));
  row("  the same DELETE with secure_delete on", plim::bench::median(secure_one));
  row("  the full-text index merged (optimize) after it", plim::bench::median(merge));
  row("  the log copied and emptied (checkpoint truncate)", plim::bench::median(checkpoint));
  row("Delete Forever, the store's delete_note (all of it)", plim::bench::median(store_one));
  row("Empty Trash of 1,000, bare DELETE (reference)", plim::bench::median(plain_many));
  row("Empty Trash of 1,000, the store's empty_trash(ids)", plim::bench::median(store_many));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory: %.1f MB; file: %.1f MB\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0,
              static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0));
  return 0;
}
