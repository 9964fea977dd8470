// The Markdown folder export: names, the record, and the renames, writes and removals that bring
// a folder up to date.
#include "exchange/markdown_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/fd.hpp"
#include "base/file_at.hpp"
#include "base/file_write.hpp"
#include "exchange/file_names.hpp"
#include "exchange/front_matter.hpp"

namespace plim::exchange {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Record = std::map<std::string, std::string>;  // file name -> note id

// A record of this size is far beyond any real export; reading stops there.
constexpr std::size_t kMaxRecordBytes = std::size_t{256} << 20;
// Notes between two progress reports.
constexpr std::size_t kProgressStep = 200;
// A batch of files written with one flush of the disk ends at this many files or bytes, so
// memory stays bounded whatever the store holds.
constexpr std::size_t kBatchFiles = 2000;
constexpr std::size_t kBatchBytes = std::size_t{32} << 20;

std::unexpected<store::Error> fail(std::string text) {
  return std::unexpected(store::Error{std::move(text)});
}

// A record's name is used only when it is a plain entry of the folder.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name != kExportRecordName &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

store::Result<Record> read_record(int dir, const fs::path& folder) {
  const fs::path path = folder / kExportRecordName;
  auto text = base::read_regular_at(dir, kExportRecordName, kMaxRecordBytes, path);
  if (!text) return fail(text.error().message());
  const json doc = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  const auto bad = [&] { return fail(path.string() + " is not a Markdown export record"); };
  if (!doc.is_object()) return bad();
  const auto format = doc.find("format");
  const auto files = doc.find("files");
  if (format == doc.end() || *format != 1 || files == doc.end() || !files->is_object()) {
    return bad();
  }
  Record record;
  for (const auto& [name, id] : files->items()) {
    if (id.is_string() && plain_name(name)) record.emplace(name, id.get<std::string>());
  }
  return record;
}

store::Result<void> write_record(const fs::path& folder, const Record& record) {
  const json doc = {{"format", 1}, {"files", record}};
  const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  if (auto w = base::write_file(folder / kExportRecordName, text); !w) {
    return fail(w.error().message());
  }
  return {};
}

bool same_file(int dir, const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::fstatat(dir, a.c_str(), &sa, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstatat(dir, b.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

store::Result<ExportCounts> export_markdown_folder(store::Db& db, const fs::path& folder,
                                                   const store::Progress& progress) {
  if (progress) progress(0, 0);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec)) && !fs::create_directory(folder, ec) && ec) {
    return fail(folder.string() + ": " + ec.message());
  }
  const base::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(folder.string() + ": " + std::strerror(errno));
  auto entries = base::folder_names(dir.get(), folder);
  if (!entries) return fail(entries.error().message());

  Record owned;  // what the last export wrote here
  if (!entries->empty()) {
    if (std::ranges::find(*entries, kExportRecordName) == entries->end()) {
      return fail(folder.string() +
                  " is not empty and holds no Markdown export: choose an empty folder or one "
                  "exported to before");
    }
    auto record = read_record(dir.get(), folder);
    if (!record) return std::unexpected(std::move(record.error()));
    owned = std::move(*record);
  }

  auto notes = db.list();
  if (!notes) return std::unexpected(std::move(notes.error()));
  std::ranges::sort(*notes, [](const store::Note& a, const store::Note& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
  });

  // Names: every entry the export does not own stays, so its name is never given out.
  NameAssigner assigner;
  assigner.reserve(kExportRecordName);
  std::unordered_set<std::string> present;  // the folder's entries, exact names
  std::unordered_multiset<std::string> present_keys;
  for (const std::string& name : *entries) {
    if (!owned.contains(name)) assigner.reserve(name);
    present.insert(name);
    present_keys.insert(collision_key(name));
  }
  std::vector<std::string> file_of;
  file_of.reserve(notes->size());
  Record next;
  for (const store::Note& note : *notes) {
    file_of.push_back(assigner.take(note.title));
    next.emplace(file_of.back(), note.id);
  }

  Record pending = next;
  pending.insert(owned.begin(), owned.end());
  if (auto r = write_record(folder, pending); !r) return std::unexpected(std::move(r.error()));

  ExportCounts counts;
  // Renames: a note's old file takes its new name when nothing there (in any spelling a file
  // system may take for the same) would be replaced; otherwise the new file is written below and
  // the old one removed.
  std::unordered_map<std::string, std::string> old_name_of;  // note id -> file name
  for (const auto& [name, id] : owned) old_name_of.emplace(id, name);
  for (std::size_t i = 0; i < notes->size(); ++i) {
    const auto it = old_name_of.find((*notes)[i].id);
    if (it == old_name_of.end()) continue;
    const std::string& from = it->second;
    const std::string& to = file_of[i];
    if (from == to || !present.contains(from) || present.contains(to)) continue;
    const std::string from_key = collision_key(from), to_key = collision_key(to);
    if (present_keys.count(to_key) > (from_key == to_key ? 1u : 0u)) continue;
    if (::renameat(dir.get(), from.c_str(), dir.get(), to.c_str()) != 0) {
      return fail((folder / to).string() + ": " + std::strerror(errno));
    }
    present.erase(from);
    present.insert(to);
    present_keys.erase(present_keys.find(from_key));
    present_keys.insert(to_key);
    ++counts.renamed;
  }

  // Changed files are written a batch at a time: one flush of the disk for a batch rather than
  // two for every file (10,000 notes took 94 s one file at a time on this machine).
  std::vector<std::size_t> pending_notes;  // indices into notes of the batch
  std::vector<std::string> texts;          // their file texts
  std::size_t batch_bytes = 0;
  const auto write_batch = [&]() -> store::Result<void> {
    if (texts.empty()) return {};
    std::vector<base::FileToWrite> batch;
    batch.reserve(texts.size());
    for (std::size_t k = 0; k < texts.size(); ++k) {
      batch.push_back({file_of[pending_notes[k]], texts[k]});
    }
    if (auto w = base::write_files(folder, batch); !w) return fail(w.error().message());
    counts.written += static_cast<std::int64_t>(batch.size());
    pending_notes.clear();
    texts.clear();
    batch_bytes = 0;
    return {};
  };
  const auto total = static_cast<std::int64_t>(notes->size());
  for (std::size_t i = 0; i < notes->size(); ++i) {
    std::string text = note_file_text((*notes)[i]);
    const std::string& name = file_of[i];
    bool same = false;
    if (present.contains(name)) {
      // A file longer than the text differs from it, so no more than that is read.
      auto now = base::read_regular_at(dir.get(), name, text.size(), folder / name);
      same = now && *now == text;
    }
    if (same) {
      ++counts.unchanged;
    } else {
      batch_bytes += text.size();
      pending_notes.push_back(i);
      texts.push_back(std::move(text));
    }
    if (texts.size() >= kBatchFiles || batch_bytes >= kBatchBytes || i + 1 == notes->size()) {
      if (auto r = write_batch(); !r) return std::unexpected(std::move(r.error()));
    }
    if (progress && (i + 1) % kProgressStep == 0) progress(static_cast<std::int64_t>(i + 1), total);
  }

  std::unordered_multimap<std::string, std::string> next_by_key;
  for (const auto& [name, id] : next) next_by_key.emplace(collision_key(name), name);
  for (const auto& [name, id] : owned) {
    if (next.contains(name) || !present.contains(name)) continue;
    // Where the file system ignores case, an old name may be another spelling of a new file.
    const auto [first, last] = next_by_key.equal_range(collision_key(name));
    if (std::any_of(first, last,
                    [&](const auto& kv) { return same_file(dir.get(), name, kv.second); })) {
      continue;
    }
    auto gone = base::remove_regular_at(dir.get(), name, folder / name);
    if (!gone) return fail(gone.error().message());
    if (*gone) ++counts.removed;
  }

  if (auto r = write_record(folder, next); !r) return std::unexpected(std::move(r.error()));
  if (progress) progress(total, total);
  return counts;
}

}  // namespace plim::exchange
