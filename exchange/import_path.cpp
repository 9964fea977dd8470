// Detecting an import's kind and handing it to its reader, then to the store.
#include "exchange/import_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/ascii.hpp"
#include "base/fd.hpp"
#include "base/file_read.hpp"
#include "exchange/enex_import.hpp"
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

// Whether path holds an Evernote export: named .enex, or starting like XML (this program's own
// document is JSON). Its reader tells whether it really is one. Only a regular file is looked
// into (what is read from a pipe would be gone).
bool is_enex(const fs::path& path) {
  if (base::iequals_ascii(path.extension().string(), ".enex")) return true;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char head[256];
  const ssize_t n = ::read(fd.get(), head, sizeof head);
  return n > 0 && looks_like_xml(std::string_view(head, static_cast<std::size_t>(n)));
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

store::Result<ImportSummary> import_path(store::Db& db, const fs::path& path,
                                         const store::Progress& progress) {
  if (progress) progress(0, 0);
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    if (holds_keep_notes(path)) {
      return import_batch(db, path, read_keep(path), "Google Keep", false, progress);
    }
    auto done = import_markdown_folder(db, path, progress);
    if (!done) return std::unexpected(std::move(done.error()));
    return ImportSummary{.format = "Markdown folder",
                         .added = done->added,
                         .updated = done->updated,
                         .tags = done->tags,
                         .skipped = std::move(done->skipped)};
  }
  if (is_zip_file(path)) {
    return import_batch(db, path, read_keep(path), "Google Keep", false, progress);
  }
  if (is_enex(path)) {
    return import_batch(db, path, read_enex(path, progress), "Evernote", false, progress);
  }
  auto text = base::read_file(path);
  if (!text) return std::unexpected(store::Error{text.error().message()});
  switch (json_kind(*text)) {
    case JsonKind::kSimplenote:
      return import_batch(db, path, read_simplenote(*text), "Simplenote", true, progress);
    case JsonKind::kStandardNotes:
      return import_batch(db, path, read_standard_notes(*text), "Standard Notes", true, progress);
    case JsonKind::kKeepNote:
      return import_batch(db, path, read_keep(path), "Google Keep", false, progress);
    case JsonKind::kNotJson:
      return std::unexpected(store::Error{path.string() + ": " + std::string(kUnknownKind)});
    case JsonKind::kOwnDocument:
      break;
  }
  return import_json_document(db, path, *text, progress);
}

}  // namespace plim::exchange
