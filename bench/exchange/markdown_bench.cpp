// Markdown folder timings at PLIM_BENCH_NOTES notes (default 10,000), each beside a reference
// measured in the same loop on the same notes: the export into an empty folder beside the JSON
// export written to a file, an export with nothing changed, and the import of the folder into an
// empty store beside the JSON document's import. Wall and CPU time, median of three runs.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/file_write.hpp"
#include "exchange/markdown_export.hpp"
#include "exchange/markdown_import.hpp"
#include "bench_store.hpp"
#include "generator.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;

struct Folder : plim::bench::TempFolder {
  Folder() : TempFolder("plim-markdown-bench") {}
};

using plim::bench::empty_store;
using plim::bench::median;
using plim::bench::ms_of;
using plim::bench::need;
using plim::bench::Timing;

void row(const char* what, Timing t) {
  std::printf("  %-52s %9.1f ms wall %9.1f ms CPU\n", what, t.wall, t.cpu);
}

}  // namespace

int main() {
  const char* env = std::getenv("PLIM_BENCH_NOTES");
  const std::size_t n = env ? std::strtoull(env, nullptr, 10) : 10000;
  Folder work;
  const std::string document = plim::bench::make_document(n);
  auto source = need(plim::bench::make_store(work.path / "source.db", n), "make_store");
  std::printf("Markdown folder, %zu notes\n", n);

  std::vector<Timing> json_export, md_export, md_again, json_import, md_import;
  for (int i = 0; i < 3; ++i) {
    const fs::path folder = work.path / ("md" + std::to_string(i));
    json_export.push_back(ms_of([&] {
      const std::string doc = need(source.export_json(), "export_json");
      if (!plim::base::write_file(work.path / "export.json", doc)) std::abort();
    }));
    md_export.push_back(ms_of([&] {
      if (need(plim::exchange::export_markdown_folder(source, folder), "export").written !=
          static_cast<std::int64_t>(n)) {
        std::abort();
      }
    }));
    md_again.push_back(ms_of(
        [&] { need(plim::exchange::export_markdown_folder(source, folder), "export again"); }));
    {
      auto db = empty_store(work.path / "json.db");
      json_import.push_back(ms_of([&] { need(db.import_json(document), "import_json"); }));
    }
    auto db = empty_store(work.path / "md.db");
    md_import.push_back(ms_of([&] {
      if (need(plim::exchange::import_markdown_folder(db, folder), "import").added !=
          static_cast<std::int64_t>(n)) {
        std::abort();
      }
    }));
  }
  row("export to an empty folder", median(md_export));
  row("  reference: the JSON export written to a file", median(json_export));
  row("export again, nothing changed", median(md_again));
  row("import of the folder into an empty store", median(md_import));
  row("  reference: the JSON document's import", median(json_import));
  return 0;
}
