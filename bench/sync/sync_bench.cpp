// Sync round timings at PLIM_BENCH_NOTES notes (default 10,000), in a plain and an encrypted
// folder, each beside a reference measured in the same run on the same notes: the store's own
// import of them into an empty store (beside the first round), the update_note that made a
// change (beside the round carrying it), a listing of the folder's device directories (beside
// a round with nothing new); and SQLite's online backup of the whole file (what the sqlite3
// shell's .backup does) and the store's JSON export. Then the three-way merge: a round that
// merges 100 notes both devices edited (beside a round that takes 100 edited notes with nothing
// to merge), the round with nothing new after it, and the merge of two 1 MB bodies (beside
// `git merge-file` on the same texts, a process of its own, and the update_note that saves
// such a body).
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "generator.hpp"
#include "store/backup_file.hpp"
#include "sync/crypto.hpp"
#include "sync/merge.hpp"
#include "sync/round.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;

struct Folder : plim::bench::TempFolder {
  Folder() : TempFolder("plim-sync-bench") {}
};

using plim::bench::median;
using plim::bench::ms_of;
using plim::bench::Timing;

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

void row(const char* what, Timing t, const char* note = "") {
  std::printf("  %-60s %9.2f ms wall %9.2f ms CPU  %s\n", what, t.wall, t.cpu, note);
}

void fresh(std::optional<plim::store::Db>& db, const fs::path& p) {
  db.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(p.string() + suffix);
  db.emplace(open(p));
}

// The references are measured in the same loop as the rounds they stand beside, so that load
// from other processes falls on both alike.
void run_mode(const fs::path& source_file, const std::string& exported, std::size_t n,
              bool encrypted) {
  std::printf("%s folder, %zu notes\n", encrypted ? "encrypted" : "plain", n);
  Folder work;
  const fs::path shared = work.path / "shared";
  fs::create_directories(shared);
  fs::copy_file(source_file, work.path / "a.db");
  auto a = open(work.path / "a.db");
  const std::optional<std::string> pass =
      encrypted ? std::optional<std::string>("bench passphrase") : std::nullopt;

  plim::sync::RoundCounts c{};
  const Timing sent_all = ms_of([&] { c = round(a, shared, pass); });
  row("first round, sending every note (incl. key derivation)", sent_all);
  if (static_cast<std::size_t>(c.sent) != n) std::abort();

  const int reps = n <= 20000 ? 3 : 1;
  std::vector<Timing> first, imported;
  std::optional<plim::store::Db> b;
  for (int i = 0; i < reps; ++i) {
    fresh(b, work.path / "i.db");
    imported.push_back(ms_of([&] {
      if (b->import_json(exported).value() != static_cast<std::int64_t>(n)) std::abort();
    }));
    fresh(b, work.path / "b.db");
    first.push_back(ms_of([&] { c = round(*b, shared, pass); }));
    if (static_cast<std::size_t>(c.received) != n) std::abort();
  }
  row("first round into an empty store", median(first),
      encrypted ? "(median; includes one Argon2id derivation)" : "(median)");
  row("  reference: the store's import of the same notes", median(imported),
      "(median; into an empty store)");
  if (encrypted) {
    auto params = plim::sync::new_kdf_params();
    row("  of which: one Argon2id key derivation",
        ms_of([&] { (void)plim::sync::derive_key("bench passphrase", params); }));
  }

  const auto notes = a.list().value();
  std::vector<Timing> update_one, send_one, receive_one, idle_a, idle_b;
  for (int i = 0; i < 15; ++i) {
    const auto& note = notes[static_cast<std::size_t>(i * 7919) % notes.size()];
    update_one.push_back(ms_of([&] {
      a.update(note.id, note.title, note.body + " changed " + std::to_string(i), note.pinned)
          .value();
    }));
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
  row("  reference: the update_note that made the change", median(update_one), "(median of 15)");
  idle_a.insert(idle_a.end(), idle_b.begin(), idle_b.end());
  row("round with nothing new", median(idle_a), "(median of 30 on each side)");
  std::vector<Timing> listing;
  for (int i = 0; i < 30; ++i) {
    listing.push_back(ms_of([&] {
      std::size_t entries = 0;
      for (const auto& d : fs::directory_iterator(shared / "plim-sync" / "devices")) {
        for ([[maybe_unused]] const auto& f : fs::directory_iterator(d.path())) ++entries;
      }
      if (entries == 0) std::abort();
    }));
  }
  row("  reference: listing the folder's device directories", median(listing), "(median of 30)");

  // Compaction (see kCompactAbove): one change, then every note in one segment and the older
  // segments removed; the receiving side reads every note again and finds one new.
  const auto& note = notes.front();
  a.update(note.id, note.title, note.body + " compacted", note.pinned).value();
  plim::sync::RoundOptions always;
  always.compact_above = 1;
  row("round that compacts (one change, then all in one segment)", ms_of([&] {
        auto r = plim::sync::run_round_with(a, shared, std::nullopt, always);
        if (!r || r->sent != 1) std::abort();
      }));
  row("  reference: the first round above, sending every note", sent_all);
  row("round receiving a compacted segment (one note new)", ms_of([&] {
        c = round(*b, shared);
        if (c.received != 1) std::abort();
      }));

  // Three-way merges: 100 notes end in a line break on both sides first (so a line added at the
  // end is a line of its own); then a adds a first line to each, b a last one, concurrently.
  constexpr std::size_t kMerged = 100;
  const auto edit_each = [&](plim::store::Db& db, std::size_t first, const auto& change) {
    for (std::size_t i = 0; i < kMerged; ++i) {
      const auto& note = notes[(first + i * 97) % notes.size()];
      const auto now = db.get(note.id).value().value();
      db.update(note.id, now.title, change(now.body, i), now.pinned).value();
    }
  };
  std::vector<Timing> merging, taking, idle_after;
  for (int rep = 0; rep < 3; ++rep) {
    const std::size_t first = 1 + static_cast<std::size_t>(rep) * 1000;
    edit_each(a, first, [](const std::string& body, std::size_t) { return body + "\n"; });
    round(a, shared);
    taking.push_back(ms_of([&] { c = round(*b, shared); }));
    if (c.received != static_cast<int>(kMerged) || c.merged != 0) std::abort();
    edit_each(a, first, [](const std::string& body, std::size_t i) {
      return "first line " + std::to_string(i) + "\n" + body;
    });
    edit_each(*b, first, [](const std::string& body, std::size_t i) {
      return body + "last line " + std::to_string(i) + "\n";
    });
    round(a, shared);
    merging.push_back(ms_of([&] { c = round(*b, shared); }));
    if (c.merged != static_cast<int>(kMerged) || c.conflicts != 0) std::abort();
    round(a, shared);
    for (int i = 0; i < 10; ++i) {
      idle_after.push_back(ms_of([&] { c = round(a, shared); }));
      idle_after.push_back(ms_of([&] { c = round(*b, shared); }));
      if (c.sent != 0 || c.received != 0) std::abort();
    }
  }
  row("round merging 100 notes edited on both sides", median(merging), "(median of 3)");
  row("  reference: round taking 100 edited notes, nothing to merge", median(taking),
      "(median of 3)");
  row("round with nothing new, after the merges", median(idle_after),
      "(median of 30 on each side)");
}

// Two 1 MB bodies of 20,000 lines, each changing 100 lines of its own, merged against their base
// as a round does (sync::resolve); beside git merge-file on the same three texts and the
// update_note that saves one of them.
void run_big_merge(const fs::path& source_file) {
  std::printf("merge of two 1 MB bodies\n");
  std::string base_text;
  for (int i = 0; base_text.size() < 1'000'000; ++i) {
    base_text += "line " + std::to_string(i) + " of a long note, with some words to diff\n";
  }
  const auto changed = [&](int from) {
    std::string out;
    std::size_t at = 0;
    for (int i = 0; at < base_text.size(); ++i) {
      const std::size_t end = base_text.find('\n', at) + 1;
      out += (i >= from && i < from + 100 * 50 && i % 50 == 0)
                 ? "changed line " + std::to_string(i) + "\n"
                 : base_text.substr(at, end - at);
      at = end;
    }
    return out;
  };
  const std::string ours = changed(1000);
  const std::string theirs = changed(12000);
  using namespace plim::sync;
  const Base base{{{"a", 1}}, "Long", base_text, {}, false};
  NoteState s{"n", {{"a", 2}, {"b", 1}}, {}};
  s.versions.push_back(
      Version{{{"a", 1}, {"b", 1}}, false, Content{"Long", theirs, {}, false, 1, 3}, base});
  s.versions.push_back(Version{{{"a", 2}}, false, Content{"Long", ours, {}, false, 1, 2}, base});
  std::vector<Timing> merges;
  for (int i = 0; i < 5; ++i) {
    merges.push_back(ms_of([&] {
      if (!resolve(s).merged) std::abort();
    }));
  }
  row("three-way merge of two 1 MB bodies (resolve)", median(merges), "(median of 5)");

  Folder work;
  const std::pair<const char*, const std::string*> files[] = {
      {"base", &base_text}, {"ours", &ours}, {"theirs", &theirs}};
  for (const auto& [name, text] : files) {
    std::ofstream(work.path / name, std::ios::binary) << *text;
  }
  const std::string cmd = "git merge-file -p '" + (work.path / "ours").string() + "' '" +
                          (work.path / "base").string() + "' '" + (work.path / "theirs").string() +
                          "' >/dev/null 2>&1";
  std::vector<Timing> git;
  for (int i = 0; i < 5; ++i) {
    // The child's CPU is not the process's: wall time is the figure here.
    git.push_back(ms_of([&] {
      if (std::system(cmd.c_str()) != 0) std::printf("  (git merge-file failed)\n");
    }));
  }
  row("  reference: git merge-file on the same texts (a process)", median(git),
      "(median of 5; wall time, CPU is the child's)");
  fs::copy_file(source_file, work.path / "a.db");
  auto db = open(work.path / "a.db");
  const auto note = db.list().value().front();
  std::vector<Timing> saves;
  for (int i = 0; i < 5; ++i) {
    saves.push_back(ms_of(
        [&] { db.update(note.id, note.title, i % 2 == 0 ? ours : theirs, note.pinned).value(); }));
  }
  row("  reference: the update_note that saves a 1 MB body", median(saves), "(median of 5)");
}

// The file-level references; answers the store's export, which the rounds' references import.
std::string references(const fs::path& source_file) {
  std::printf("references on the same store\n");
  Folder work;
  row("SQLite online backup of the whole file (.backup)", ms_of([&] {
        if (!plim::store::copy_database(source_file, work.path / "copy.db")) std::abort();
      }));
  auto db = open(source_file);
  std::string exported;
  row("the store's JSON export of every note", ms_of([&] { exported = db.export_json().value(); }));
  return exported;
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
  const std::string exported = references(source);
  run_mode(source, exported, n, false);
  run_mode(source, exported, n, true);
  run_big_merge(source);
  return 0;
}
