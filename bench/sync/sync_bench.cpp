// Sync round timings at PLIM_BENCH_NOTES notes (default 10,000), in a plain and an encrypted
// folder, beside references measured in the same run on the same store: SQLite's online backup
// of the whole file (what the sqlite3 shell's .backup does) and the store's JSON export.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "generator.hpp"
#include "sync/crypto.hpp"
#include "sync/round.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Folder {
  fs::path path;
  Folder() {
    std::string t = (fs::temp_directory_path() / "plim-sync-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    path = t;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

double ms_of(const std::function<void()>& fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

plim::store::Db open(const fs::path& p) {
  auto db = plim::store::Db::open(p);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().message.c_str());
    std::exit(1);
  }
  return std::move(*db);
}

plim::sync::RoundCounts round(plim::store::Db& db, const fs::path& folder,
                              const std::optional<std::string>& pass = std::nullopt) {
  auto r = plim::sync::run_round(db, folder, pass);
  if (!r) {
    std::fprintf(stderr, "round: %s\n", r.error().message.c_str());
    std::exit(1);
  }
  return *r;
}

void row(const char* what, double ms, const char* note = "") {
  std::printf("  %-52s %10.2f ms %s\n", what, ms, note);
}

void run_mode(const fs::path& source_file, std::size_t n, bool encrypted) {
  std::printf("%s folder, %zu notes\n", encrypted ? "encrypted" : "plain", n);
  Folder work;
  const fs::path shared = work.path / "shared";
  fs::create_directories(shared);
  fs::copy_file(source_file, work.path / "a.db");
  auto a = open(work.path / "a.db");
  const std::optional<std::string> pass =
      encrypted ? std::optional<std::string>("bench passphrase") : std::nullopt;

  plim::sync::RoundCounts c{};
  row("first round, sending every note (incl. key derivation)",
      ms_of([&] { c = round(a, shared, pass); }));
  if (static_cast<std::size_t>(c.sent) != n) std::abort();

  const int reps = n <= 20000 ? 3 : 1;
  std::vector<double> first;
  std::optional<plim::store::Db> b;
  for (int i = 0; i < reps; ++i) {
    b.reset();
    fs::remove(work.path / "b.db");
    fs::remove(work.path / "b.db-wal");
    fs::remove(work.path / "b.db-shm");
    b.emplace(open(work.path / "b.db"));
    first.push_back(ms_of([&] { c = round(*b, shared, pass); }));
    if (static_cast<std::size_t>(c.received) != n) std::abort();
  }
  row("first round into an empty store", median(first),
      encrypted ? "(median; includes one Argon2id derivation)" : "(median)");
  if (encrypted) {
    auto params = plim::sync::new_kdf_params();
    row("  of which: one Argon2id key derivation",
        ms_of([&] { (void)plim::sync::derive_key("bench passphrase", params); }));
  }

  const auto notes = a.list().value();
  std::vector<double> send_one, receive_one, idle_a, idle_b;
  for (int i = 0; i < 15; ++i) {
    const auto& note = notes[static_cast<std::size_t>(i * 7919) % notes.size()];
    a.update(note.id, note.title, note.body + " changed " + std::to_string(i), note.pinned).value();
    send_one.push_back(ms_of([&] { c = round(a, shared); }));
    if (c.sent != 1) std::abort();
    receive_one.push_back(ms_of([&] { c = round(*b, shared); }));
    if (c.received != 1) std::abort();
  }
  for (int i = 0; i < 30; ++i) {
    idle_a.push_back(ms_of([&] { c = round(a, shared); }));
    idle_b.push_back(ms_of([&] { c = round(*b, shared); }));
    if (c.sent != 0 || c.received != 0) std::abort();
  }
  row("round with one changed note, sending side", median(send_one), "(median of 15)");
  row("round with one changed note, receiving side", median(receive_one), "(median of 15)");
  row("round with nothing new", median(std::vector<double>{median(idle_a), median(idle_b)}),
      "(median of 30 on each side)");
}

void references(const fs::path& source_file) {
  std::printf("references on the same store\n");
  Folder work;
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  sqlite3_open(source_file.c_str(), &src);
  sqlite3_open((work.path / "copy.db").c_str(), &dst);
  row("SQLite online backup of the whole file (.backup)", ms_of([&] {
        sqlite3_backup* bk = sqlite3_backup_init(dst, "main", src, "main");
        sqlite3_backup_step(bk, -1);
        sqlite3_backup_finish(bk);
      }));
  sqlite3_close(dst);
  sqlite3_close(src);
  auto db = open(source_file);
  row("the store's JSON export of every note", ms_of([&] { (void)db.export_json().value(); }));
  const auto one = db.list().value().front();
  std::vector<double> upd;
  for (int i = 0; i < 15; ++i) {
    upd.push_back(ms_of([&] { db.update(one.id, one.title, one.body, one.pinned).value(); }));
  }
  row("one update_note in the store", median(upd), "(median of 15)");
}

}  // namespace

int main() {
  std::size_t n = 10000;
  if (const char* s = std::getenv("PLIM_BENCH_NOTES")) n = std::strtoull(s, nullptr, 10);
  Folder base;
  const fs::path source = base.path / "source.db";
  {
    auto db = plim::bench::make_store(source, n);
    if (!db) {
      std::fprintf(stderr, "make_store: %s\n", db.error().message.c_str());
      return 1;
    }
  }
  references(source);
  run_mode(source, n, false);
  run_mode(source, n, true);
  return 0;
}
