// Detecting an import's kind and handing it to its reader, then to the store.
#include "exchange/import_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/ascii.hpp"
#include "base/file_at.hpp"
#include "exchange/enex_import.hpp"
#include "exchange/folder_walk.hpp"
#include "exchange/import_limits.hpp"
#include "exchange/limits_at_import.hpp"
#include "exchange/json_kind.hpp"
#include "exchange/keep_import.hpp"
#include "exchange/markdown_import.hpp"
#include "exchange/simplenote_import.hpp"
#include "exchange/standard_notes_import.hpp"
#include "store/tag_text.hpp"
#include "store/utf8.hpp"

namespace plim::exchange {
namespace fs = std::filesystem;

std::int64_t count_tags(const std::vector<store::InNote>& notes) {
  std::unordered_set<std::string> seen;
  for (const store::InNote& n : notes) {
    if (!n.tags) continue;
    for (const std::string& t : *n.tags) {
      if (std::string stored = store::normalize_tag(t); !stored.empty())
        seen.insert(std::move(stored));
    }
  }
  return static_cast<std::int64_t>(seen.size());
}

namespace {

store::Result<ImportSummary> import_json_document(store::Db& db, const fs::path& path,
                                                  const std::string& text,
                                                  const store::Progress& progress) {
  if (!store::is_valid_utf8(text)) {
    return std::unexpected(store::Error{path.string() + ": stream did not contain valid UTF-8"});
  }
  auto entries = store::parse_import_payload(text);
  if (!entries) return std::unexpected(std::move(entries.error()));
  ImportSummary summary;
  summary.format = "Plim JSON";
  hold_import_to_limits(*entries, summary.skipped, [&](std::size_t i, const std::string& t) {
    return note_in_file(path, i, t);
  });
  summary.tags = count_tags(*entries);
  const auto given = static_cast<std::int64_t>(entries->size());
  auto added = db.import_notes(std::move(*entries), progress);
  if (!added) return std::unexpected(std::move(added.error()));
  summary.added = *added;
  if (given > *added) {
    const std::int64_t left = given - *added;
    summary.skipped.push_back({path, std::to_string(left) + (left == 1 ? " note" : " notes") +
                                         " already in the store or repeated"});
  }
  return summary;
}

// The first bytes of the open file (read with pread: its offset is kept).
std::string head_of(int fd) {
  char head[256];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  return n > 0 ? std::string(head, static_cast<std::size_t>(n)) : std::string();
}

// Whether the open file at path holds an Evernote export: named .enex, or starting like XML
// (this program's own document is JSON). Its reader tells whether it really is one.
bool is_enex(const fs::path& path, int fd) {
  return base::iequals_ascii(path.extension().string(), ".enex") || looks_like_xml(head_of(fd));
}

// Whether text could start a JSON value, so a file too large to read is named as JSON.
bool starts_like_json(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos &&
         std::string_view("{[\"-0123456789tfn").find(text[first]) != std::string_view::npos;
}

// Stores the notes a reader of another program's export made from path. Skipped places inside
// one file ("items[4]") are named "<path>: <place>"; those of a folder or archive name
// themselves.
store::Result<ImportSummary> import_batch(store::Db& db, const fs::path& path,
                                          store::Result<ImportBatch> batch, std::string format,
                                          bool places_in_file, const store::Progress& progress) {
  if (!batch) {
    return std::unexpected(store::Error{
        places_in_file ? path.string() + ": " + batch.error().message : batch.error().message});
  }
  hold_import_to_limits(batch->notes, batch->skipped, [&](std::size_t i, const std::string& t) {
    return note_in_file(places_in_file ? fs::path() : path, i, t);
  });
  ImportSummary summary;
  summary.format = std::move(format);
  summary.attachments = batch->attachments;
  summary.tags = count_tags(batch->notes);
  summary.skipped = std::move(batch->skipped);
  if (places_in_file) {
    for (Skipped& s : summary.skipped) s.path = path.string() + ": " + s.path.string();
  }
  auto added = db.import_notes(std::move(batch->notes), progress);
  if (!added) return std::unexpected(std::move(added.error()));
  summary.added = *added;
  return summary;
}

}  // namespace

namespace {

// Why a Keep note's JSON file was not read with the Markdown files beside it.
constexpr char kKeepBesideMarkdown[] =
    "a Google Keep note, not read with the Markdown files beside it: import it on its own";

// What a folder's visible content (walk_folder) holds, to tell its kind.
struct FolderContent {
  std::size_t markdown = 0;       // .md, .markdown and .txt files but Keep's Labels.txt
  std::set<fs::path> keep_notes;  // JSON files holding one Keep note each
  bool unread_json = false;       // JSON files left unlooked-at past the cap
};

store::Result<FolderContent> look_into(int dir, const fs::path& folder) {
  FolderContent content;
  std::vector<Skipped> unlisted;  // the reader that follows names these
  std::uintmax_t json_read = 0;
  auto walked = walk_folder(dir, folder, unlisted, [&](const WalkEntry& e) -> store::Result<void> {
    if (!S_ISREG(e.st.st_mode)) return {};
    const std::string ext = e.path.extension().string();
    const auto is = [&](std::string_view want) { return base::iequals_ascii(ext, want); };
    if (is(".md") || is(".markdown") || (is(".txt") && e.name != "Labels.txt")) {
      ++content.markdown;
    } else if (is(".json")) {
      if (json_read > kMaxImportTextBytes) {
        content.unread_json = true;
        return {};
      }
      auto text = base::read_regular_at(e.dir, e.name, kKeepFileCap, e.path);
      if (!text) return {};
      json_read += text->size();
      if (json_kind(*text, kMaxDocumentValues) == JsonKind::kKeepNote) {
        content.keep_notes.insert(e.path);
      }
    }
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return content;
}

// A folder is a Keep Takeout when its visible content holds Keep notes and no Markdown or text
// files; otherwise a folder of Markdown files, whose summary names each Keep note left out.
store::Result<ImportSummary> import_folder(store::Db& db, const fs::path& path, int dir,
                                           const store::Progress& progress) {
  auto content = look_into(dir, path);
  if (!content) return std::unexpected(std::move(content.error()));
  if (content->markdown == 0 && (!content->keep_notes.empty() || content->unread_json)) {
    return import_batch(db, path, read_keep_folder(dir, path), "Google Keep", false, progress);
  }
  auto done = import_markdown_folder(db, path, progress);
  if (!done) return std::unexpected(std::move(done.error()));
  for (Skipped& s : done->skipped) {
    if (content->keep_notes.contains(s.path)) s.reason = kKeepBesideMarkdown;
  }
  return ImportSummary{.format = "Markdown folder",
                       .added = done->added,
                       .updated = done->updated,
                       .tags = done->tags,
                       .skipped = std::move(done->skipped)};
}

// Refuses a JSON document of more than kMaxDocumentBytes before reading it, or reads it whole.
store::Result<std::string> read_document(const fs::path& path, const base::OpenedFile& input) {
  const auto too_large = [&] {
    return store::Error{path.string() + ": larger than " + mib_text(kMaxDocumentBytes) +
                        ", the most a JSON document this program imports may be"};
  };
  if (static_cast<std::uintmax_t>(input.st.st_size) > kMaxDocumentBytes) {
    if (!starts_like_json(head_of(input.fd.get()))) {
      return std::unexpected(store::Error{path.string() + ": " + std::string(kUnknownKind)});
    }
    return std::unexpected(too_large());
  }
  auto text = base::read_at_most(input.fd.get(), kMaxDocumentBytes, path);
  if (!text) {
    if (text.error().code == EFBIG) return std::unexpected(too_large());
    return std::unexpected(store::Error{text.error().message()});
  }
  return std::move(*text);
}

}  // namespace

store::Result<ImportSummary> import_path(store::Db& db, const fs::path& path,
                                         const store::Progress& progress) {
  if (progress) progress(0, 0);
  auto input = base::open_input(path);
  if (!input) {
    const base::FileError& e = input.error();
    if (e.step == base::FileStep::not_regular) {
      return std::unexpected(
          store::Error{path.string() + ": " + e.kind + ", not a regular file or a folder"});
    }
    return std::unexpected(store::Error{e.message()});
  }
  const int fd = input->fd.get();
  if (S_ISDIR(input->st.st_mode)) return import_folder(db, path, fd, progress);
  if (is_zip(fd)) {
    return import_batch(db, path, read_keep_zip(fd, path), "Google Keep", false, progress);
  }
  if (is_enex(path, fd)) {
    return import_batch(db, path, read_enex(path, progress), "Evernote", false, progress);
  }
  auto text = read_document(path, *input);
  if (!text) return std::unexpected(std::move(text.error()));
  switch (json_kind(*text, kMaxDocumentValues)) {
    case JsonKind::kSimplenote:
      return import_batch(db, path, read_simplenote(*text), "Simplenote", true, progress);
    case JsonKind::kStandardNotes:
      return import_batch(db, path, read_standard_notes(*text), "Standard Notes", true, progress);
    case JsonKind::kKeepNote:
      return import_batch(db, path, read_keep_note(*text, path), "Google Keep", false, progress);
    case JsonKind::kNotJson:
      return std::unexpected(store::Error{path.string() + ": " + std::string(kUnknownKind)});
    case JsonKind::kTooManyValues:
      return std::unexpected(
          store::Error{path.string() + ": holds more than " + std::to_string(kMaxDocumentValues) +
                       " JSON values, more than this program imports from one document"});
    case JsonKind::kOwnDocument:
      break;
  }
  return import_json_document(db, path, *text, progress);
}

}  // namespace plim::exchange
