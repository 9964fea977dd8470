// The Markdown folder export: which folders it takes, which files there are still its own, and
// the renames, writes and removals that bring a folder up to date.
#include "exchange/markdown_export.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/fd.hpp"
#include "base/file_at.hpp"
#include "base/file_write.hpp"
#include "exchange/file_names.hpp"
#include "exchange/folder_markers.hpp"
#include "exchange/front_matter.hpp"

namespace plim::exchange {

namespace {

namespace fs = std::filesystem;

// Far beyond any file an export writes (a note holds at most store::kMaxNoteBytes): a larger file
// at a recorded name is not read, and is not the export's.
constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
// Notes between two progress reports.
constexpr std::size_t kProgressStep = 200;
// A batch of files written with one flush of the disk ends at this many files or bytes, so
// memory stays bounded whatever the store holds.
constexpr std::size_t kBatchFiles = 2000;
constexpr std::size_t kBatchBytes = std::size_t{32} << 20;
// The file texts made while hashing are kept up to this many bytes, for the writes: making them
// again cost about 0.35 s of CPU time at 10,000 notes (bench/exchange/markdown_bench).
constexpr std::size_t kKeptTextBytes = std::size_t{64} << 20;

std::unexpected<store::Error> fail(std::string text) {
  return std::unexpected(store::Error{std::move(text)});
}

// The folder, made when missing, open with its entries.
struct OpenFolder {
  base::Fd dir;
  std::vector<std::string> entries;
};

store::Result<OpenFolder> open_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec)) && !fs::create_directory(folder, ec) && ec) {
    return fail(folder.string() + ": " + ec.message());
  }
  OpenFolder open{base::Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), {}};
  if (!open.dir) return fail(folder.string() + ": " + std::strerror(errno));
  auto entries = base::folder_names(open.dir.get(), folder);
  if (!entries) return fail(entries.error().message());
  open.entries = std::move(*entries);
  return open;
}

// Whether entry is a temporary file an export's writes leave when killed: of the record, or, in a
// folder that holds one (note files are written only after it), of a note file.
bool is_leftover(std::string_view entry, bool has_record) {
  const auto target = base::temp_file_target(entry);
  return target &&
         (*target == kExportRecordName || (has_record && could_be_note_file_name(*target)));
}

// The record the export goes on from (empty for a folder new to it), or the refusal of a folder
// that is not this store's.
store::Result<ExportRecord> record_of(int dir, const fs::path& folder,
                                      const std::vector<std::string>& entries,
                                      const std::string& store_id) {
  if (std::ranges::find(entries, kExportRecordName) == entries.end()) {
    for (const std::string& name : entries) {
      if (!is_folder_marker(name) && !is_leftover(name, false)) {
        return fail(folder.string() +
                    " is not empty and holds no Markdown export: choose an empty folder or one "
                    "exported to before");
      }
    }
    return ExportRecord{store_id, {}};
  }
  auto record = read_export_record(dir, folder);
  if (!record) return record;
  if (record->store_id && *record->store_id != store_id) {
    return fail(folder.string() +
                " holds the Markdown export of another notes store: choose an empty folder or "
                "one exported to from this store");
  }
  record->store_id = store_id;
  return record;
}

// A file the record names that holds what the export wrote there.
struct OwnedFile {
  std::string note_id;
  std::string hash;  // of its content now
};
using Owned = std::map<std::string, OwnedFile>;  // file name ->

// What is at name now: the content's hash, nullopt when nothing is there, or "" when it is no
// regular file the export could have written or cannot be read.
std::optional<std::string> hash_at(int dir, const fs::path& folder, const std::string& name) {
  auto content = base::read_regular_at(dir, name, kMaxFileBytes, folder / name);
  if (content) return content_hash(*content);
  const base::FileError& e = content.error();
  if (e.step == base::FileStep::open && e.code == ENOENT) return std::nullopt;
  return std::string();
}

// Whether the two names are one file (where the file system ignores case or normalization).
bool same_file(int dir, const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::fstatat(dir, a.c_str(), &sa, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstatat(dir, b.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Renames from to to, unless something took to meanwhile (then EEXIST).
int rename_no_replace(int dir, const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

void add_hash(RecordedFile& file, const std::string& hash) {
  if (std::ranges::find(file.hashes, hash) == file.hashes.end()) file.hashes.push_back(hash);
}

}  // namespace

store::Result<ExportCounts> export_markdown_folder(store::Db& db, const fs::path& folder,
                                                   const store::Progress& progress) {
  if (progress) progress(0, 0);
  auto store_id = db.store_id();
  if (!store_id) return std::unexpected(std::move(store_id.error()));
  auto opened = open_folder(folder);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int dir = opened->dir.get();
  const std::vector<std::string>& entries = opened->entries;
  auto record = record_of(dir, folder, entries, *store_id);
  if (!record) return std::unexpected(std::move(record.error()));

  auto notes = db.list();
  if (!notes) return std::unexpected(std::move(notes.error()));
  std::ranges::sort(*notes, [](const store::Note& a, const store::Note& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
  });
  // The hash of each note's file text. The texts are kept while they fit kKeptTextBytes; a text
  // beyond it is made again when it is written, so memory stays bounded.
  std::vector<std::string> new_hash, kept_text;
  new_hash.reserve(notes->size());
  kept_text.resize(notes->size());
  std::size_t kept_bytes = 0;
  std::unordered_map<std::string, std::size_t> note_at;  // note id -> index into notes
  for (std::size_t i = 0; i < notes->size(); ++i) {
    std::string text = note_file_text((*notes)[i]);
    new_hash.push_back(content_hash(text));
    if (kept_bytes + text.size() <= kKeptTextBytes) {
      kept_bytes += text.size();
      kept_text[i] = std::move(text);
    }
    note_at.emplace((*notes)[i].id, i);
  }

  // The record's files that still hold what the export wrote (a record without hashes: their
  // note's text now); the others are the user's from now on.
  ExportCounts counts;
  const std::unordered_set<std::string> listed(entries.begin(), entries.end());
  Owned owned;
  for (const auto& [name, file] : record->files) {
    if (!listed.contains(name)) continue;
    const auto hash = hash_at(dir, folder, name);
    if (!hash) continue;
    bool ours = false;
    if (!hash->empty() && !file.hashes.empty()) {
      ours = std::ranges::find(file.hashes, *hash) != file.hashes.end();
    } else if (!hash->empty()) {
      const auto it = note_at.find(file.note_id);
      ours = it != note_at.end() && new_hash[it->second] == *hash;
    }
    if (ours) {
      owned.emplace(name, OwnedFile{file.note_id, *hash});
    } else {
      counts.kept.push_back(name);
    }
  }

  // Names: every entry the export does not own stays, so its name is never given out.
  NameAssigner assigner;
  assigner.reserve(kExportRecordName);
  std::unordered_set<std::string> present;  // the folder's entries, exact names
  std::unordered_multiset<std::string> present_keys;
  for (const std::string& name : entries) {
    if (is_leftover(name, true)) {
      // One that cannot be removed is no harm: no note file takes a hidden name.
      (void)base::remove_regular_at(dir, name, folder / name);
      continue;
    }
    if (!owned.contains(name)) assigner.reserve(name);
    present.insert(name);
    present_keys.insert(collision_key(name));
  }
  std::vector<std::string> file_of;
  file_of.reserve(notes->size());
  for (const store::Note& note : *notes) file_of.push_back(assigner.take(note.title));

  // Renames: a note's old file takes its new name when nothing there (in any spelling a file
  // system may take for the same) would be replaced; otherwise the new file is written below and
  // the old one removed.
  struct Rename {
    std::string from, to;
  };
  std::vector<Rename> renames;
  std::unordered_map<std::string, std::string> current;  // name -> hash, once renamed
  for (const auto& [name, file] : owned) current.emplace(name, file.hash);
  {
    std::unordered_map<std::string, std::string> old_name_of;  // note id -> file name
    for (const auto& [name, file] : owned) old_name_of.emplace(file.note_id, name);
    for (std::size_t i = 0; i < notes->size(); ++i) {
      const auto it = old_name_of.find((*notes)[i].id);
      if (it == old_name_of.end()) continue;
      const std::string& from = it->second;
      const std::string& to = file_of[i];
      if (from == to || !present.contains(from) || present.contains(to)) continue;
      const std::string from_key = collision_key(from), to_key = collision_key(to);
      if (present_keys.count(to_key) > (from_key == to_key ? 1u : 0u)) continue;
      renames.push_back({from, to});
      present.erase(from);
      present.insert(to);
      present_keys.erase(present_keys.find(from_key));
      present_keys.insert(to_key);
      auto moved = current.extract(from);
      moved.key() = to;
      current.insert(std::move(moved));
    }
  }

  // The record while the folder changes: every file of the export before and after, each with
  // every content it may hold until the export is done.
  {
    ExportRecord pending{*store_id, {}};
    for (std::size_t i = 0; i < notes->size(); ++i) {
      RecordedFile& file = pending.files[file_of[i]];
      file.note_id = (*notes)[i].id;
      add_hash(file, new_hash[i]);
      if (const auto it = owned.find(file_of[i]); it != owned.end())
        add_hash(file, it->second.hash);
      if (const auto it = current.find(file_of[i]); it != current.end()) add_hash(file, it->second);
    }
    for (const auto& [name, file] : owned)
      pending.files.emplace(name, RecordedFile{file.note_id, {file.hash}});
    if (auto r = write_export_record(folder, pending); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }

  for (const Rename& r : renames) {
    if (const int err = rename_no_replace(dir, r.from, r.to); err != 0) {
      return fail((folder / r.to).string() + ": " + std::strerror(err));
    }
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
    const auto now = current.find(file_of[i]);
    if (now != current.end() && now->second == new_hash[i]) {
      ++counts.unchanged;
    } else {
      texts.push_back(kept_text[i].empty() ? note_file_text((*notes)[i]) : std::move(kept_text[i]));
      batch_bytes += texts.back().size();
      pending_notes.push_back(i);
    }
    if (texts.size() >= kBatchFiles || batch_bytes >= kBatchBytes || i + 1 == notes->size()) {
      if (auto r = write_batch(); !r) return std::unexpected(std::move(r.error()));
    }
    if (progress && (i + 1) % kProgressStep == 0) progress(static_cast<std::int64_t>(i + 1), total);
  }

  // Files of notes gone, each looked at again just before: one changed meanwhile is kept.
  std::unordered_set<std::string> next(file_of.begin(), file_of.end());
  std::unordered_multimap<std::string, std::string> next_by_key;
  for (const std::string& name : file_of) next_by_key.emplace(collision_key(name), name);
  for (const auto& [name, file] : owned) {
    if (next.contains(name) || !present.contains(name)) continue;
    // Where the file system ignores case, an old name may be another spelling of a new file.
    const auto [first, last] = next_by_key.equal_range(collision_key(name));
    if (std::any_of(first, last, [&](const auto& kv) { return same_file(dir, name, kv.second); })) {
      continue;
    }
    const auto hash = hash_at(dir, folder, name);
    if (!hash) continue;
    if (*hash != file.hash) {
      counts.kept.push_back(name);
      continue;
    }
    auto gone = base::remove_regular_at(dir, name, folder / name);
    if (!gone) return fail(gone.error().message());
    if (*gone) ++counts.removed;
  }

  ExportRecord done{*store_id, {}};
  for (std::size_t i = 0; i < notes->size(); ++i) {
    done.files.emplace(file_of[i], RecordedFile{(*notes)[i].id, {new_hash[i]}});
  }
  if (auto r = write_export_record(folder, done); !r) return std::unexpected(std::move(r.error()));
  std::ranges::sort(counts.kept);
  if (progress) progress(total, total);
  return counts;
}

}  // namespace plim::exchange
