// Store benchmarks through the host's dispatcher, as the page reaches the store: each answer is
// the JSON text the page receives. PLIM_BENCH_NOTES chooses the store size (default 10,000).
#include <benchmark/benchmark.h>

#include <cstdlib>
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
  benchmark::RegisterBenchmark(("export" + suffix).c_str(), run_command, "export_notes_json",
                               json::object())
      ->Unit(ms);
  benchmark::RegisterBenchmark(("update_note" + suffix).c_str(), update_note)
      ->Unit(benchmark::kMicrosecond);
  // Last among the shared store's benchmarks: it adds notes.
  benchmark::RegisterBenchmark(("create_note" + suffix).c_str(), run_command, "create_note",
                               json::object())
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("import_document" + suffix).c_str(), import_document)
      ->Unit(ms)
      ->Iterations(3);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
