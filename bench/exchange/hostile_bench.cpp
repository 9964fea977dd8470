// Hostile inputs through import_path: for each, the time to finish or refuse and the peak resident
// size of a child process that opens a store and imports it, beside a child that only opens a
// store, measured in the same run. Inputs (made in a fresh folder under PLIM_BENCH_DIR, default
// the system's temporary folder): a Keep zip bomb (under 1 MB, some 600 MB of notes), a zip of
// notes just under the total and ratio caps, a folder holding a 300 MB log file, /dev/zero, a
// named pipe no one writes to, a 1 GB JSON file, JSON documents just under the size cap, the cap
// on values and both, and a folder of small notes just under the text cap.
#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_store.hpp"
#include "exchange/import_limits.hpp"
#include "exchange/import_path.hpp"

namespace {

namespace fs = std::filesystem;
using plim::bench::empty_store;
using plim::bench::need;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A zip of members whose bytes are written by each member's fill, a chunk at a time.
struct Member {
  std::string name;
  std::size_t size;
  std::function<void(std::string& chunk, std::size_t offset)> fill;  // chunk.size() bytes
};

void write_zip(const fs::path& file, const std::vector<Member>& members) {
  const std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(a.get());
  if (archive_write_open_filename(a.get(), file.c_str()) != ARCHIVE_OK) std::exit(1);
  std::string chunk;
  for (const Member& m : members) {
    const std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                                     archive_entry_free);
    archive_entry_set_pathname(e.get(), m.name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(m.size));
    archive_write_header(a.get(), e.get());
    for (std::size_t at = 0; at < m.size; at += chunk.size()) {
      chunk.assign(std::min(kMiB, m.size - at), '\0');
      m.fill(chunk, at);
      archive_write_data(a.get(), chunk.data(), chunk.size());
    }
  }
  archive_write_close(a.get());
}

// A Keep note of size bytes whose text is the letter 'a' repeated.
Member keep_note(std::string name, std::size_t size) {
  const std::string head = R"({"title":"Bomb","isPinned":false,"textContent":")";
  const std::string tail = R"(","userEditedTimestampUsec":1})";
  return {std::move(name), size, [=](std::string& chunk, std::size_t offset) {
            for (std::size_t i = 0; i < chunk.size(); ++i) {
              const std::size_t at = offset + i;
              chunk[i] = at < head.size()           ? head[at]
                         : at >= size - tail.size() ? tail[at - (size - tail.size())]
                                                    : 'a';
            }
          }};
}

// A file of size bytes starting with head, the rest a hole.
void sparse_file(const fs::path& file, std::string_view head, std::uintmax_t size) {
  std::ofstream(file, std::ios::binary) << head;
  fs::resize_file(file, size);
}

struct Run {
  double wall_ms = 0;
  double cpu_ms = 0;
  long peak_kb = 0;
  std::string outcome;
};

// Runs this program again as a child with args, its first output line kept.
Run child(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv{const_cast<char*>("/proc/self/exe")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Run r;
  r.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  r.cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
             (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  r.peak_kb = ru.ru_maxrss;
  r.outcome = text.substr(0, text.find('\n'));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.outcome = "CRASHED: " + r.outcome;
  return r;
}

// The child's side: open a store, and import input when given; one line says how it ended.
int as_child(const fs::path& db_path, const char* input) {
  auto db = empty_store(db_path);
  if (input == nullptr) {
    std::puts("store opened");
    return 0;
  }
  auto done = plim::exchange::import_path(db, input);
  if (!done) {
    std::printf("refused: %s\n", done.error().message.c_str());
  } else {
    std::printf("imported %lld notes, %zu skipped\n", static_cast<long long>(done->added),
                done->skipped.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--child") {
    return as_child(argv[2], argc >= 4 ? argv[3] : nullptr);
  }
  const char* base = std::getenv("PLIM_BENCH_DIR");
  const fs::path dir = fs::path(base != nullptr ? base : fs::temp_directory_path().c_str()) /
                       ("plim-hostile-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // Made one at a time, each removed once measured: the largest are holes or compress to little.
  struct Input {
    const char* what;
    std::function<fs::path()> make;
  };
  const Input inputs[] = {
      {"Keep zip bomb: 40 notes of 15 MB",
       [&] {
         std::vector<Member> m;
         for (int i = 0; i < 40; ++i)
           m.push_back(keep_note("Keep/n" + std::to_string(i) + ".json", 15 * kMiB));
         write_zip(dir / "bomb.zip", m);
         return dir / "bomb.zip";
       }},
      {"Keep zip under the caps: notes of 15, 15 and 9 MB, 2 MB of photo",
       [&] {
         std::vector<Member> m{{"Keep/photo.jpg", 2 * kMiB, [](std::string& c, std::size_t at) {
                                  std::mt19937 r(static_cast<unsigned>(at));
                                  for (char& x : c) x = static_cast<char>(r());
                                }}};
         for (int i = 0; i < 3; ++i)
           m.push_back(keep_note("Keep/n" + std::to_string(i) + ".json", (i < 2 ? 15 : 9) * kMiB));
         write_zip(dir / "full.zip", m);
         return dir / "full.zip";
       }},
      {"Markdown folder with a 300 MB log file",
       [&] {
         fs::create_directories(dir / "folder");
         std::ofstream(dir / "folder" / "note.md") << "# Note\n";
         sparse_file(dir / "folder" / "server.log.txt", "log\n", 300 * kMiB);
         return dir / "folder";
       }},
      {"/dev/zero", [] { return fs::path("/dev/zero"); }},
      {"a named pipe no one writes to",
       [&] {
         ::mkfifo((dir / "pipe.json").c_str(), 0600);
         return dir / "pipe.json";
       }},
      {"a 1 GB JSON file",
       [&] {
         sparse_file(dir / "huge.json", "[", 1024 * kMiB);
         return dir / "huge.json";
       }},
      {"JSON document under the size cap: 2 notes of 11 MB",
       [&] {
         std::ofstream out(dir / "big.json", std::ios::binary);
         out << '[';
         for (int i = 0; i < 2; ++i) {
           out << (i ? "," : "") << R"({"title":"Big","body":")" << std::string(11 * kMiB, 'a')
               << "\"}";
         }
         out << ']';
         return dir / "big.json";
       }},
      {"JSON document under the value cap: empty notes",
       [&] {
         std::ofstream out(dir / "many.json", std::ios::binary);
         out << "[{}";
         for (std::size_t i = 1; i < plim::exchange::kMaxDocumentValues / 2 - 1; ++i) out << ",{}";
         out << ']';
         return dir / "many.json";
       }},
      {"JSON document under both caps: notes of 190 bytes",
       [&] {
         std::ofstream out(dir / "both.json", std::ios::binary);
         const std::string note = R"({"title":"t","body":")" + std::string(160, 'b') + "\"}";
         const std::size_t n = std::min(plim::exchange::kMaxDocumentValues / 3 - 1,
                                        plim::exchange::kMaxDocumentBytes / (note.size() + 1) - 1);
         out << '[' << note;
         for (std::size_t i = 1; i < n; ++i) out << ',' << note;
         out << ']';
         return dir / "both.json";
       }},
      {"Markdown folder under the text cap: 40,000 notes of 950 bytes",
       [&] {
         fs::create_directories(dir / "notes");
         const std::string text = "# Note\n" + std::string(942, 'n');
         for (int i = 0; i < 40'000; ++i) {
           std::ofstream(dir / "notes" / (std::to_string(i) + ".md"), std::ios::binary) << text;
         }
         return dir / "notes";
       }},
  };

  const Run reference = child({"--child", (dir / "reference.db").string()});
  std::printf("reference (only opens a store): %.0f ms, peak %.1f MB\n\n", reference.wall_ms,
              reference.peak_kb / 1024.0);
  std::printf("%-58s %9s %9s %9s %9s  %s\n", "input", "wall ms", "cpu ms", "peak MB", "above ref",
              "outcome");
  for (const Input& in : inputs) {
    const fs::path input = in.make();
    std::error_code ec;
    const auto size = fs::is_regular_file(input, ec) ? fs::file_size(input, ec) : 0;
    const Run r = child({"--child", (dir / "import.db").string(), input.string()});
    std::printf("%-58s %9.0f %9.0f %9.1f %9.1f  %s%s\n", in.what, r.wall_ms, r.cpu_ms,
                r.peak_kb / 1024.0, (r.peak_kb - reference.peak_kb) / 1024.0,
                size ? ("[" + std::to_string(size / 1024) + " KB] ").c_str() : "",
                r.outcome.c_str());
    if (input.parent_path() == dir) fs::remove_all(input, ec);
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(dir / ("import.db" + std::string(s)), ec);
  }
  fs::remove_all(dir);
  return 0;
}
