// Evernote import figures. Time: an export of PLIM_BENCH_NOTES notes (default 10,000; the
// generator's notes, each body as <div> lines with lists, to-do boxes, tables, links and
// emphasis mixed in, one in ten with a 20 KB attachment) imported through import_path into an
// empty store, beside the JSON document of the same notes imported by the store, in the same
// loop; wall and CPU time, median of three runs. Memory: the peak resident size of a child
// process importing an export of PLIM_BENCH_ENEX_MB (default 300) MB made mostly of attachment
// data, one of them a single 64 MB attachment, beside a child that only opens a store. Hostile
// exports: notes whose markup would grow without bound (tables padded to their widest row,
// padding past a note's size, trees of tiny elements, tags crowded with attributes, deep quotes,
// thousands of attachments and tags), each imported by a child: the time to finish or refuse it,
// and its peak resident size beside the same reference.
#include <nettle/base64.h>
#include <nettle/md5.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_store.hpp"
#include "exchange/enex_import.hpp"
#include "exchange/import_path.hpp"
#include "generator.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;
using plim::bench::empty_store;
using plim::bench::median;
using plim::bench::ms_of;
using plim::bench::need;
using plim::bench::Timing;

std::string xml_escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string enex_time(std::int64_t ms) {
  const std::time_t t = ms / 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Deterministic bytes for attachment data.
struct Bytes {
  std::uint64_t state;
  void fill(std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      out[i] = static_cast<std::uint8_t>(state);
    }
  }
};

// The MD5 in hex of the size bytes that seed makes.
std::string md5_of(std::size_t size, std::uint64_t seed) {
  Bytes bytes{seed};
  md5_ctx md5;
  md5_init(&md5);
  std::uint8_t block[57 * 64];
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(sizeof block, size - done);
    bytes.fill(block, n);
    md5_update(&md5, n, block);
    done += n;
  }
  std::uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&md5, sizeof digest, digest);
  std::string hex;
  for (std::uint8_t b : digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// The size bytes that seed makes, as base64 lines of 76 characters.
void write_data(std::FILE* out, std::size_t size, std::uint64_t seed) {
  Bytes bytes{seed};
  std::uint8_t block[57];
  char line[77];
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(sizeof block, size - done);
    bytes.fill(block, n);
    base64_encode_raw(line, n, block);
    const std::size_t len = BASE64_ENCODE_RAW_LENGTH(n);
    line[len] = '\n';
    std::fwrite(line, 1, len + 1, out);
    done += n;
  }
}

void write_resource(std::FILE* out, std::size_t size, std::uint64_t seed, const std::string& name) {
  std::fputs("<resource><data encoding=\"base64\">\n", out);
  write_data(out, size, seed);
  std::fprintf(out,
               "</data><mime>image/png</mime><width>640</width><height>480</height>"
               "<resource-attributes><file-name>%s</file-name></resource-attributes></resource>",
               name.c_str());
}

// The ENML of a generated body: its lines as <div>s, with markup mixed in by the note's number.
std::string enml_of(const std::string& body, std::size_t i, const std::string& media_hash) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
      "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n<en-note>";
  std::size_t line = 0;
  for (std::size_t pos = 0; pos < body.size(); ++line) {
    const std::size_t nl = std::min(body.find('\n', pos), body.size());
    const std::string text = xml_escaped(body.substr(pos, nl - pos));
    pos = nl + 1;
    const auto part = [&](std::size_t from, std::size_t n = std::string::npos) {
      return from < text.size() ? text.substr(from, n) : std::string();
    };
    if (line == 0 && i % 7 == 0) {
      x += "<div><b>" + part(0, 20) + "</b> <i>" + part(20) +
           "</i> <a href=\"https://example.com/n/" + std::to_string(i) + "\">link</a></div>";
    } else if (line == 1 && i % 3 == 0) {
      x += "<ul><li>" + part(0, 30) + "</li><li>second<ul><li>nested " + part(30) +
           "</li></ul></li><li>third</li></ul>";
    } else if (line == 2 && i % 4 == 0) {
      x += "<div><en-todo checked=\"true\"/>" + text + "</div><div><en-todo/>open one</div>";
    } else if (line == 3 && i % 5 == 0) {
      x += "<table><tr><th>a</th><th>b</th><th>c</th></tr><tr><td>" + part(0, 10) +
           "</td><td>2</td><td>3</td></tr><tr><td>4</td><td>5</td><td>6</td></tr></table>";
    } else {
      x += "<div>" + text + "</div><div><br/></div>";
    }
  }
  if (!media_hash.empty()) x += "<en-media type=\"image/png\" hash=\"" + media_hash + "\"/>";
  return x + "</en-note>";
}

void write_head(std::FILE* out) {
  std::fputs(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE en-export SYSTEM "
      "\"http://xml.evernote.com/pub/evernote-export4.dtd\">\n<en-export "
      "export-date=\"20240101T000000Z\" application=\"Evernote\" version=\"10.0\">\n",
      out);
}

// The export of the notes of document (the generator's JSON), every tenth with a 20 KB
// attachment.
void write_export(const fs::path& file, const std::string& document) {
  const auto doc = nlohmann::json::parse(document);
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) std::abort();
  write_head(out);
  std::size_t i = 0;
  for (const auto& note : doc["notes"]) {
    const bool attached = i % 10 == 0;
    const std::string hash = attached ? md5_of(20'000, i + 1) : "";
    std::fprintf(out, "<note><title>%s</title><created>%s</created><updated>%s</updated>",
                 xml_escaped(note["title"].get<std::string>()).c_str(),
                 enex_time(note["created_at"].get<std::int64_t>()).c_str(),
                 enex_time(note["updated_at"].get<std::int64_t>()).c_str());
    for (const auto& tag : note["tags"]) {
      std::fprintf(out, "<tag>%s</tag>", xml_escaped(tag.get<std::string>()).c_str());
    }
    const std::string content = enml_of(note["body"].get<std::string>(), i, hash);
    std::fputs("<content><![CDATA[", out);
    std::fwrite(content.data(), 1, content.size(), out);
    std::fputs("]]></content>", out);
    if (attached) write_resource(out, 20'000, i + 1, "photo-" + std::to_string(i) + ".png");
    std::fputs("</note>\n", out);
    ++i;
  }
  std::fputs("</en-export>\n", out);
  std::fclose(out);
}

// An export of about mb MB: one note with a 64 MB attachment, then notes with 1 MB ones, each
// shown in its note's content.
void write_large_export(const fs::path& file, std::size_t mb) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) std::abort();
  write_head(out);
  std::size_t written = 0;
  for (std::size_t i = 0; written < mb << 20; ++i) {
    const std::size_t size = i == 0 ? 64u << 20 : 1u << 20;
    std::fprintf(out,
                 "<note><title>Scan %zu</title><created>20240101T000000Z</created><content>"
                 "<![CDATA[<en-note><div>Scanned page %zu</div><en-media type=\"image/png\" "
                 "hash=\"%s\"/></en-note>]]></content>",
                 i, i, md5_of(size, i + 7).c_str());
    write_resource(out, size, i + 7, "scan-" + std::to_string(i) + ".png");
    std::fputs("</note>\n", out);
    written += size * 4 / 3;
  }
  std::fputs("</en-export>\n", out);
  std::fclose(out);
}

void put_repeat(std::FILE* out, std::string_view unit, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) std::fwrite(unit.data(), 1, unit.size(), out);
}

// An export of one note whose content is <en-note>, then what body writes, then </en-note>.
void write_hostile(const fs::path& file, const std::function<void(std::FILE*)>& body) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) std::abort();
  write_head(out);
  std::fputs("<note><title>hostile</title><content><![CDATA[<en-note>", out);
  body(out);
  std::fputs(
      "</en-note>]]></content></note>\n<note><title>after</title><content><![CDATA["
      "<en-note>kept</en-note>]]></content></note>\n</en-export>\n",
      out);
  std::fclose(out);
}

struct Hostile {
  const char* what;
  std::function<void(std::FILE*)> body;  // the first note's markup
};

const Hostile kHostile[] = {
    {"table: 300 cells of colspan 64, then 2,500 empty rows",
     [](std::FILE* out) {
       std::fputs("<table><tr>", out);
       put_repeat(out, "<td colspan=\"64\"/>", 300);
       std::fputs("</tr>", out);
       put_repeat(out, "<tr/>", 2500);
       std::fputs("</table>", out);
     }},
    {"table: 1,200 cells of colspan 64, then 10,000 empty rows",
     [](std::FILE* out) {
       std::fputs("<table><tr>", out);
       put_repeat(out, "<td colspan=\"64\"/>", 1200);
       std::fputs("</tr>", out);
       put_repeat(out, "<tr/>", 10000);
       std::fputs("</table>", out);
     }},
    {"tables: 40,000 one-cell tables of colspan 64",
     [](std::FILE* out) {
       put_repeat(out, "<table><tr><td colspan=\"64\">x</td></tr></table>", 40000);
     }},
    {"tree: 8 million <b/> (32 MB of content)",
     [](std::FILE* out) { put_repeat(out, "<b/>", (8u << 20) - 16); }},
    {"tree: unclosed <p> and bare &, 4 million times",
     [](std::FILE* out) { put_repeat(out, "<p>a & b", (4u << 20) - 8); }},
    {"tag: one <div> with a million attributes",
     [](std::FILE* out) {
       std::fputs("<div", out);
       for (int i = 0; i < 1'000'000; ++i) std::fprintf(out, " a%d=\"\"", i);
       std::fputs(">x</div>", out);
     }},
    {"quotes: 100 nested around 3 million lines",
     [](std::FILE* out) {
       put_repeat(out, "<blockquote>", 100);
       put_repeat(out, "x<br/>", 3'000'000);
       put_repeat(out, "</blockquote>", 100);
     }},
    {"text: 32 MB of 400-byte lines (Markdown past 16 MiB)",
     [](std::FILE* out) {
       const std::string line = "<div>" + std::string(400, 'w') + "</div>";
       put_repeat(out, line, (32u << 20) / line.size() - 1);
     }},
    {"text: 15 MB of 400-byte lines (the largest note kept)",
     [](std::FILE* out) {
       const std::string line = "<div>" + std::string(400, 'w') + "</div>";
       put_repeat(out, line, (15u << 20) / line.size());
     }},
    {"attachments: a million <resource/>, tags: a million <tag/>",
     [](std::FILE* out) {
       std::fputs("x</en-note>]]></content>", out);
       put_repeat(out, "<resource><mime>image/png</mime></resource>", 1'000'000);
       put_repeat(out, "<tag>t</tag>", 1'000'000);
       std::fputs("<content><![CDATA[<en-note>", out);
     }},
};

// Peak resident size in KB of a child process running work.
long child_peak_kb(const std::function<void()>& work) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child failed\n");
    std::exit(1);
  }
  return usage.ru_maxrss;
}

void row(const char* what, Timing t) {
  std::printf("  %-56s %9.1f ms wall %9.1f ms CPU\n", what, t.wall, t.cpu);
}

}  // namespace

int main() {
  const char* notes_env = std::getenv("PLIM_BENCH_NOTES");
  const std::size_t n = notes_env ? std::strtoull(notes_env, nullptr, 10) : 10000;
  const char* mb_env = std::getenv("PLIM_BENCH_ENEX_MB");
  const std::size_t mb = mb_env ? std::strtoull(mb_env, nullptr, 10) : 300;
  plim::bench::TempFolder work("plim-enex-bench");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // Memory first, while this process holds little that a child would inherit.
  const fs::path large = work.path / "large.enex";
  write_large_export(large, mb);
  const long base_kb = child_peak_kb([&] { empty_store(work.path / "base.db"); });
  long enex_kb = 0;
  const Timing large_time = ms_of([&] {
    enex_kb = child_peak_kb([&] {
      auto db = empty_store(work.path / "large.db");
      if (need(plim::exchange::import_path(db, large), "import large").added == 0) std::abort();
    });
  });
  std::printf("Evernote import, memory: a %.0f MB export, mostly attachment data\n",
              static_cast<double>(fs::file_size(large)) / (1 << 20));
  std::printf("  %-56s %9.1f MB\n", "peak resident size of its import", enex_kb / 1024.0);
  std::printf("  %-56s %9.1f MB\n", "  reference: a process that only opens a store",
              base_kb / 1024.0);
  std::printf("  %-56s %9.1f ms wall\n", "time of that import (in the child)", large_time.wall);
  fs::remove(large);

  std::printf(
      "Evernote import, hostile markup: each export imported by a child (reference: %.1f MB)\n",
      base_kb / 1024.0);
  for (const Hostile& h : kHostile) {
    const fs::path file = work.path / "hostile.enex";
    write_hostile(file, h.body);
    long kb = 0;
    const Timing t = ms_of([&] {
      kb = child_peak_kb([&] {
        auto db = empty_store(work.path / "hostile.db");
        const auto summary = plim::exchange::import_path(db, file);
        if (!summary) {
          std::printf("    refused: %s\n", summary.error().message.c_str());
        } else {
          std::printf("    %lld added; %s\n", static_cast<long long>(summary->added),
                      summary->skipped.empty()
                          ? "none skipped"
                          : ("skipped: " + summary->skipped[0].reason.substr(0, 90)).c_str());
        }
        std::fflush(stdout);
      });
    });
    std::printf("  %-56s %7.2f MB file %8.0f ms %7.1f MB peak (+%.1f MB)\n", h.what,
                static_cast<double>(fs::file_size(file)) / (1 << 20), t.wall, kb / 1024.0,
                (kb - base_kb) / 1024.0);
    fs::remove(file);
  }

  const std::string document = plim::bench::make_document(n);
  const fs::path file = work.path / "notes.enex";
  write_export(file, document);
  std::printf("Evernote import, %zu notes (%.1f MB export)\n", n,
              static_cast<double>(fs::file_size(file)) / (1 << 20));
  std::vector<Timing> read_only, enex, json;
  for (int i = 0; i < 3; ++i) {
    read_only.push_back(ms_of([&] {
      if (need(plim::exchange::read_enex(file), "read_enex").notes.size() != n) std::abort();
    }));
    {
      auto db = empty_store(work.path / "json.db");
      json.push_back(ms_of([&] { need(db.import_json(document), "import_json"); }));
    }
    auto db = empty_store(work.path / "enex.db");
    enex.push_back(ms_of([&] {
      const auto summary = need(plim::exchange::import_path(db, file), "import_path");
      if (summary.added != static_cast<std::int64_t>(n)) std::abort();
    }));
  }
  row("import_path of the export into an empty store", median(enex));
  row("  of which reading and converting it (read_enex)", median(read_only));
  row("  reference: the JSON document's import", median(json));
  return 0;
}
