// Store benchmarks through the host's dispatcher, as the page reaches the store: each answer is
// the JSON text the page receives. PLIM_BENCH_NOTES chooses the store size (default 10,000).
// Afterwards the same queries run through the sqlite3 shell on the same file (rows written to
// /dev/null), and both figures are printed side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "generator.hpp"
#include "host/dispatcher.hpp"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// A fresh folder under the temp folder, removed at scope end.
struct Folder {
  fs::path path;
  Folder() {
    std::string t = (fs::temp_directory_path() / "plim-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    path = t;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

struct Bench {
  std::size_t notes = 10000;
  Folder folder;
  std::unique_ptr<plim::host::Dispatcher> dispatcher;
  std::string document;  // an import document of `notes` notes with ids the store lacks
  int stores = 0;
};
Bench* g = nullptr;

std::unique_ptr<plim::host::Dispatcher> dispatcher_for(plim::store::Db db) {
  auto state = std::make_shared<plim::host::AppState>(
      plim::host::AppState{std::make_shared<plim::store::Db>(std::move(db))});
  return std::make_unique<plim::host::Dispatcher>(std::move(state), nullptr);
}

// Runs one command and answers the size of its JSON text; aborts the run on a rejection.
std::size_t call(plim::host::Dispatcher& d, std::string_view name, const json& args,
                 benchmark::State& state) {
  std::size_t size = 0;
  d.dispatch(name, args, [&](plim::host::Answer a) {
    if (!a) {
      state.SkipWithError(a.error().c_str());
      return;
    }
    size = a->size();
  });
  return size;
}

void run_command(benchmark::State& state, std::string name, json args) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes = call(*g->dispatcher, name, args, state);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void update_note(benchmark::State& state) {
  std::mt19937_64 rng(3);
  for (auto _ : state) {
    const std::string id = "bench-42-" + std::to_string(rng() % g->notes);
    call(*g->dispatcher, "update_note",
         {{"id", id}, {"title", "Edited"}, {"body", "an edited body " + id}, {"pinned", false}},
         state);
  }
}

// A note moved to the Trash and back, as the window's delete and its Undo do: two writes, to set
// beside update_note's one.
void trash_and_restore(benchmark::State& state) {
  std::mt19937_64 rng(5);
  for (auto _ : state) {
    const json args = {{"id", "bench-42-" + std::to_string(rng() % g->notes)}};
    call(*g->dispatcher, "trash_note", args, state);
    call(*g->dispatcher, "restore_note", args, state);
  }
}

// Each iteration imports the whole document into a new, empty store file.
void import_document(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = plim::store::Db::open(g->folder.path / ("import-" + std::to_string(g->stores++)));
    if (!db) {
      state.SkipWithError(db.error().message.c_str());
      break;
    }
    auto d = dispatcher_for(std::move(*db));
    state.ResumeTiming();
    call(*d, "import_notes_json", {{"payload", g->document}}, state);
  }
}

// Keeps the mean time per iteration of every run, in milliseconds, while printing as usual.
class Collect : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (!r.error_occurred && r.run_type == Run::RT_Iteration && r.iterations > 0) {
        ms[r.benchmark_name()] = r.GetAdjustedRealTime() *
                                 benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                                 benchmark::GetTimeUnitMultiplier(r.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// The SQL the store runs for a command, as one script for the sqlite3 shell.
struct Reference {
  std::string benchmark;  // name of our benchmark, without the "/N" suffix
  std::string sql;
};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A search's two blocks as the store queries them: the word block (full-text matches in list
// order) and the tag block; `columns` chooses ids only or whole rows.
std::string search_sql(const std::string& expression, const std::string& pattern,
                       const std::string& columns) {
  return "SELECT " + columns +
         " FROM notes INDEXED BY idx_notes_pinned_updated WHERE rowid IN (SELECT rowid FROM "
         "notes_fts WHERE notes_fts MATCH " +
         quoted(expression) +
         ") ORDER BY pinned DESC, updated_at DESC, rowid;\n"
         "SELECT " +
         columns + " FROM notes WHERE id IN (SELECT note_id FROM tags WHERE tag LIKE " +
         quoted(pattern) + " ESCAPE '\\') ORDER BY pinned DESC, updated_at DESC, rowid;\n";
}

// Median wall time in ms of `runs` runs of the script in the sqlite3 shell, or -1 when the
// shell cannot be run. The shell's own start and opening are not counted: its timer times each
// statement, and the statements' times are summed.
double sqlite3_shell_ms(const fs::path& db, const std::string& sql, int runs) {
  std::vector<double> totals;
  for (int run = 0; run < runs; ++run) {
    const fs::path script = db.parent_path() / "reference.sql";
    {
      std::FILE* f = std::fopen(script.c_str(), "w");
      if (f == nullptr) return -1;
      std::fprintf(f, ".mode list\n.output /dev/null\n.timer on\n%s", sql.c_str());
      std::fclose(f);
    }
    const std::string command =
        "sqlite3 -batch " + quoted(db.string()) + " < " + quoted(script.string()) + " 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    double total = 0;
    bool timed = false;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), p) != nullptr) {
      double real = 0;
      if (std::sscanf(line.data(), "Run Time: real %lf", &real) == 1) {
        total += real * 1000;
        timed = true;
      }
    }
    if (::pclose(p) != 0 || !timed) return -1;
    totals.push_back(total);
  }
  std::sort(totals.begin(), totals.end());
  return totals[totals.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  g = &bench;
  if (const char* n = std::getenv("PLIM_BENCH_NOTES")) bench.notes = std::stoul(n);

  auto db = plim::bench::make_store(bench.folder.path / "plim.db", bench.notes);
  if (!db) {
    std::fprintf(stderr, "cannot make the store: %s\n", db.error().message.c_str());
    return 1;
  }
  bench.dispatcher = dispatcher_for(std::move(*db));
  bench.document = plim::bench::make_document(bench.notes, /*seed=*/43);

  const std::string prefix = std::string(plim::bench::kCommonWord).substr(0, 4);
  const std::string suffix = "/" + std::to_string(bench.notes);
  auto ms = benchmark::kMillisecond;
  benchmark::RegisterBenchmark(("list_notes" + suffix).c_str(), run_command, "list_notes",
                               json::object())
      ->Unit(ms);
  benchmark::RegisterBenchmark(("search_common_prefix" + suffix).c_str(), run_command,
                               "search_notes", json{{"query", prefix}})
      ->Unit(ms);
  benchmark::RegisterBenchmark(("search_no_match" + suffix).c_str(), run_command, "search_notes",
                               json{{"query", plim::bench::kMissingWord}})
      ->Unit(ms);
  const std::string letter = std::string(plim::bench::kCommonWord).substr(0, 1);
  benchmark::RegisterBenchmark(("search_one_letter" + suffix).c_str(), run_command, "search_notes",
                               json{{"query", letter}})
      ->Unit(ms);
  // The page's search: the first window of ids, newest first (it holds the notes already), as
  // the sidebar asks for it.
  constexpr int kPageWindow = 60;
  for (const auto& [name, query] :
       {std::pair{"ids_one_letter", letter}, std::pair{"ids_common_prefix", prefix},
        std::pair{"ids_no_match", std::string(plim::bench::kMissingWord)}}) {
    benchmark::RegisterBenchmark(("search_note_" + std::string(name) + suffix).c_str(), run_command,
                                 "search_note_ids", json{{"query", query}, {"limit", kPageWindow}})
        ->Unit(ms);
  }
  benchmark::RegisterBenchmark(("export" + suffix).c_str(), run_command, "export_notes_json",
                               json::object())
      ->Unit(ms);
  benchmark::RegisterBenchmark(("update_note" + suffix).c_str(), update_note)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("trash_and_restore" + suffix).c_str(), trash_and_restore)
      ->Unit(benchmark::kMicrosecond);
  // Last among the shared store's benchmarks: it adds notes.
  benchmark::RegisterBenchmark(("create_note" + suffix).c_str(), run_command, "create_note",
                               json::object())
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("import_document" + suffix).c_str(), import_document)
      ->Unit(ms)
      ->Iterations(3);

  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Reference: the same queries in the sqlite3 shell, on the same file (the shared store's
  // benchmarks have run, so it holds the notes created meanwhile too).
  const std::string rows = "id, title, body, pinned, created_at, updated_at";
  auto like = [](const std::string& q) { return "%" + q + "%"; };
  const std::vector<Reference> references = {
      {"list_notes", "SELECT note_id, tag FROM tags ORDER BY note_id, tag;\nSELECT " + rows +
                         " FROM notes ORDER BY pinned DESC, updated_at DESC;\n"},
      {"search_common_prefix", search_sql(prefix + "*", like(prefix), rows)},
      {"search_one_letter", search_sql(letter + "*", like(letter), rows)},
      {"search_note_ids_one_letter", search_sql(letter + "*", like(letter), "id")},
      {"search_note_ids_common_prefix", search_sql(prefix + "*", like(prefix), "id")},
      {"search_note_ids_no_match", search_sql(std::string(plim::bench::kMissingWord) + "*",
                                              like(plim::bench::kMissingWord), "id")},
  };
  const std::string title = "notes: " + std::to_string(bench.notes);
  std::printf("\n%-34s %12s %20s\n", title.c_str(), "ours (ms)", "sqlite3 shell (ms)");
  for (const Reference& r : references) {
    const auto found = reporter.ms.find(r.benchmark + suffix);
    const double ours = found == reporter.ms.end() ? -1 : found->second;
    const double shell = sqlite3_shell_ms(bench.folder.path / "plim.db", r.sql, 5);
    if (shell < 0) {
      std::printf("%-34s %12.1f %20s\n", r.benchmark.c_str(), ours, "(no sqlite3)");
    } else {
      std::printf("%-34s %12.1f %20.1f\n", r.benchmark.c_str(), ours, shell);
    }
  }
  return 0;
}
