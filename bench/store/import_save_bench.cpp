// A save made while a large import runs: how long Db::update takes to answer on a second
// connection of the same process and from another process, beside the same save with nothing
// else running, and the import's own time (its preparation and its write phase), all measured
// in one run. PLIM_BENCH_NOTES notes (default 100,000).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "generator.hpp"
#include "store/db.hpp"
#include "store/import_payload.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;
using plim::store::Db;

// How often the saving side saves while the import runs.
constexpr auto kSaveEvery = std::chrono::milliseconds(200);

template <class T>
T need(plim::store::Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
    std::exit(1);
  }
  return std::move(*r);
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One save of the note `id`; its wall time in ms, negative when it failed.
double timed_save(Db& db, const std::string& id, int n) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = db.update(id, "Saved while importing", "body " + std::to_string(n), false);
  const double ms = ms_since(t0);
  if (!r) std::fprintf(stderr, "  save failed after %.0f ms: %s\n", ms, r.error().message.c_str());
  return r ? ms : -ms;
}

struct Stats {
  std::size_t saves = 0;
  std::size_t failed = 0;
  double median = 0;
  double max = 0;
};

Stats stats_of(std::vector<double> v) {
  Stats s;
  s.saves = v.size();
  for (double& x : v) {
    if (x < 0) {
      ++s.failed;
      x = -x;
    }
  }
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.max = v.back();
  return s;
}

void print(const char* what, const Stats& s) {
  std::printf("  %-46s %4zu saves, %zu failed, median %8.1f ms, max %8.1f ms\n", what, s.saves,
              s.failed, s.median, s.max);
}

// The other process: waits for a byte on `go`, then saves every kSaveEvery until `go` closes,
// and writes its times (text, one a line) to `out`.
[[noreturn]] void saver_process(const fs::path& file, const std::string& id, int go, int out) {
  char c = 0;
  if (::read(go, &c, 1) != 1) std::_Exit(1);
  auto db = need(Db::open(file), "open (other process)");
  std::atomic<bool> done{false};
  std::thread watch([&] {
    char x = 0;
    while (::read(go, &x, 1) == 1) {
    }
    done = true;
  });
  std::string text;
  for (int n = 0; !done; ++n) {
    text += std::to_string(timed_save(db, id, n)) + "\n";
    std::this_thread::sleep_for(kSaveEvery);
  }
  watch.join();
  if (::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(1);
  std::_Exit(0);
}

}  // namespace

int main() {
  const char* env = std::getenv("PLIM_BENCH_NOTES");
  const std::size_t n = env ? std::strtoull(env, nullptr, 10) : 100000;
  plim::bench::TempFolder work("plim-import-save-bench");
  const fs::path file = work.path / "notes.db";

  auto db = need(Db::open(file), "open");
  const std::string id = need(db.create(), "create").id;

  // The other process is started before any thread, and waits.
  int go[2];
  int out[2];
  if (::pipe(go) != 0 || ::pipe(out) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(go[1]);
    ::close(out[0]);
    saver_process(file, id, go[0], out[1]);
  }
  ::close(go[0]);
  ::close(out[1]);

  auto second = need(Db::open(file), "open second connection");
  std::vector<double> quiet;
  for (int i = 0; i < 15; ++i) quiet.push_back(timed_save(second, id, i));

  const std::string document = plim::bench::make_document(n);
  auto entries = need(plim::store::parse_import_payload(document), "parse");
  std::printf("A save during an import of %zu notes\n", n);
  {
    // The same import into a store of its own with nothing else running: the import's reference.
    auto alone = need(Db::open(work.path / "alone.db"), "open alone");
    auto copy = entries;
    const auto t = plim::bench::ms_of([&] { need(alone.import_notes(std::move(copy)), "import"); });
    std::printf("  import alone: %.0f ms wall, %.0f ms CPU\n", t.wall, t.cpu);
  }

  std::atomic<bool> importing{true};
  std::vector<double> during;
  std::thread saver([&] {
    for (int i = 0; importing; ++i) {
      during.push_back(timed_save(second, id, i));
      std::this_thread::sleep_for(kSaveEvery);
    }
  });
  if (::write(go[1], "g", 1) != 1) return 1;

  double write_phase_from = -1;
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = plim::bench::cpu_now_ms();
  const auto added = need(db.import_notes(std::move(entries),
                                          [&](std::int64_t done, std::int64_t total) {
                                            if (total > 0 && done == 0) {
                                              write_phase_from = ms_since(t0);
                                            }
                                          }),
                          "import");
  const double total_ms = ms_since(t0);
  const double cpu_ms = plim::bench::cpu_now_ms() - c0;
  importing = false;
  saver.join();
  ::close(go[1]);

  std::string text;
  char buf[4096];
  for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, got);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::vector<double> other;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    other.push_back(std::strtod(text.c_str() + at, nullptr));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }

  std::printf("  import: %lld notes in %.0f ms wall (%.0f ms CPU of both threads), %s%.0f ms\n",
              static_cast<long long>(added), total_ms, cpu_ms, "write phase from ",
              write_phase_from);
  print("save, nothing else running (reference)", stats_of(quiet));
  print("save on a second connection during the import", stats_of(during));
  print("save from another process during the import", stats_of(other));
  return 0;
}
