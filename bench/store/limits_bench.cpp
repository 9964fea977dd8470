// The cost of Db::notes_beyond_limits, which the window runs after sync rounds that sent or
// received notes: on a generated store (PLIM_BENCH_NOTES, default 100,000), beside a full read of
// every note (list_json) and the ids in list order (search_ids, kept once read), measured in the
// same run. CPU and wall ms.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "generator.hpp"
#include "timing.hpp"

namespace {

using plim::bench::median;
using plim::bench::ms_of;
using plim::bench::Timing;

template <class Fn>
Timing runs(Fn fn) {
  std::vector<Timing> t;
  for (int i = 0; i < 5; ++i) t.push_back(ms_of(fn));
  return median(std::move(t));
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

}  // namespace

int main() {
  const char* env = std::getenv("PLIM_BENCH_NOTES");
  const std::size_t n = env != nullptr ? std::strtoull(env, nullptr, 10) : 100000;
  plim::bench::TempFolder dir("plim-limits-bench");
  auto db = plim::bench::make_store(dir.path / "plim.db", n);
  must(db.has_value(), "make_store");
  std::size_t found = 0;
  const Timing beyond = runs([&] {
    auto r = db->notes_beyond_limits();
    must(r.has_value(), "notes_beyond_limits");
    found = r->size();
  });
  const Timing full = runs([&] { must(db->list_json().has_value(), "list_json"); });
  const Timing count = runs([&] { must(db->search_ids("").has_value(), "search_ids"); });
  std::printf("%zu notes, %zu beyond the limits\n", n, found);
  std::printf("notes_beyond_limits          %8.1f ms wall %8.1f ms CPU\n", beyond.wall, beyond.cpu);
  std::printf("reference: list_json (all)   %8.1f ms wall %8.1f ms CPU\n", full.wall, full.cpu);
  std::printf("reference: search_ids (ids)  %8.1f ms wall %8.1f ms CPU\n", count.wall, count.cpu);
  return 0;
}
