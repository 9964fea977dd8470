// Reading a folder of Markdown files into notes, and importing them through the store's one
// all-or-nothing import.
#include "exchange/markdown_import.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <unordered_set>

#include "base/file_at.hpp"
#include "exchange/folder_walk.hpp"
#include "exchange/front_matter.hpp"
#include "exchange/import_limits.hpp"
#include "exchange/limits_at_import.hpp"
#include "exchange/import_path.hpp"
#include "store/note_limits.hpp"
#include "store/tag_text.hpp"
#include "store/utf8.hpp"

namespace plim::exchange {

namespace {

namespace fs = std::filesystem;

// Only the last extension counts and its case does not: "Plan.MD" is taken, "plan.md.bak" is not.
// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
bool is_note_file(const fs::path& path) {
  std::string ext = path.extension().string();
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".md" || ext == ".markdown" || ext == ".txt";
}

// The text of the first "# " heading line outside ``` and ~~~ fences, without closing '#'s.
std::optional<std::string> first_heading(std::string_view body) {
  bool fenced = false;
  for (std::size_t pos = 0; pos < body.size();) {
    const std::size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? body.npos : nl - pos);
    // Moved on before the tests below, so that each "continue" already stands at the next line; a
    // last line without a line break sets pos to the end and stops the loop.
    pos = nl == std::string_view::npos ? body.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("```") || line.starts_with("~~~")) fenced = !fenced;
    if (fenced || !line.starts_with("# ")) continue;
    line.remove_prefix(2);
    while (!line.empty() && (line.back() == '#' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // A heading of marks alone, such as "# ##", is stripped to nothing and the search goes on to
    // the next line.
    if (!line.empty()) return std::string(line);
  }
  return std::nullopt;
}

// Whole milliseconds, the rest cut off: 12 s and 345,678,901 ns give 12,345. The cast to 64 bits
// comes before the multiplication so that the product is computed in that width.
std::int64_t mtime_ms_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

store::InNote note_from_file(std::string_view text, std::string_view stem,
                             const std::vector<std::string>& folder_tags, std::int64_t mtime_ms) {
  NoteFile file = read_note_file(text);
  store::InNote note;
  FrontMatter front = file.front.value_or(FrontMatter{});
  note.id = std::move(front.id);
  // A title in the front matter wins whatever its text; the body is searched for a heading only
  // without one. The heading also stays in the body, which is passed on unchanged.
  if (front.title) {
    note.title = std::move(front.title);
  } else if (auto heading = first_heading(file.body)) {
    note.title = std::move(heading);
  } else {
    note.title = std::string(stem);
  }
  std::vector<std::string> tags = front.tags.value_or(std::vector<std::string>{});
  tags.insert(tags.end(), folder_tags.begin(), folder_tags.end());
  // Tags stay unset, not an empty list, when neither the front matter nor a folder gives one.
  // Duplicates between the two are kept here; same_note drops them when it compares.
  if (!tags.empty()) note.tags = std::move(tags);
  note.pinned = front.pinned;
  // Each time falls back by itself: a file with only a created time keeps it and takes the file's
  // time as updated_at.
  note.created_at = front.created.value_or(mtime_ms);
  note.updated_at = front.updated.value_or(mtime_ms);
  note.body = std::move(file.body);
  return note;
}

namespace {

// Why a note file is not read, as the summary says it.
std::string unread_reason(const base::FileError& e) {
  // EFBIG at the read step stands for a file over the size limit, and read_markdown_folder makes
  // the same error itself when the size alone rules a file out, so both cases get one wording.
  if (e.step == base::FileStep::read && e.code == EFBIG) {
    return "larger than " + mib_text(store::kMaxNoteBytes) + ", the most a note holds";
  }
  if (e.step == base::FileStep::not_regular) return e.kind;
  return e.reason();
}

}  // namespace

store::Result<FolderNotes> read_markdown_folder(const fs::path& root) {
  auto opened = base::open_input(root);
  if (!opened || !S_ISDIR(opened->st.st_mode)) {
    // Two cases share this message: something that opened but is no directory, and something
    // open_input refused as not regular. Other failures, such as a missing path, keep their own
    // message.
    if (opened || opened.error().step == base::FileStep::not_regular) {
      return std::unexpected(store::Error{root.string() + " is not a folder"});
    }
    return std::unexpected(store::Error{opened.error().message()});
  }
  FolderNotes out;
  std::uintmax_t text_bytes = 0;
  auto walked = walk_folder(
      opened->fd.get(), root, out.skipped, [&](const WalkEntry& e) -> store::Result<void> {
        if (S_ISLNK(e.st.st_mode)) {
          out.skipped.push_back({e.path, "a symbolic link"});
          return {};
        }
        if (!S_ISREG(e.st.st_mode) || !is_note_file(e.path)) {
          out.skipped.push_back({e.path, "not a Markdown or text file"});
          return {};
        }
        auto file = base::open_regular_at(e.dir, e.name, e.path);
        if (!file) {
          out.skipped.push_back({e.path, unread_reason(file.error())});
          return {};
        }
        const std::uintmax_t size = static_cast<std::uintmax_t>(file->st.st_size);
        // The size is checked first so that a file already too large is not read at all; the bound
        // on the read still holds for a file that grows after its size was taken.
        auto text = size > kMaxNoteFileBytes
                        ? std::unexpected(base::FileError{base::FileStep::read, e.path, EFBIG})
                        : base::read_at_most(file->fd.get(), kMaxNoteFileBytes, e.path);
        if (!text) {
          out.skipped.push_back({e.path, unread_reason(text.error())});
          return {};
        }
        // Counted before the UTF-8 check, so text that is then skipped uses up the allowance too.
        // Going over it is an error for the whole folder, unlike the skips of single files; a
        // total of exactly the limit passes.
        text_bytes += text->size();
        if (text_bytes > kMaxImportTextBytes) {
          return std::unexpected(
              store::Error{root.string() + ": its Markdown and text files hold more than " +
                           mib_text(kMaxImportTextBytes) + " of text: import a smaller folder"});
        }
        if (!store::is_valid_utf8(*text)) {
          out.skipped.push_back({e.path, "not UTF-8 text"});
          return {};
        }
        // Notes and sources are appended together, only for a file that passed every check: entry
        // i of one belongs to entry i of the other, and import_markdown_folder names skipped files
        // by that index.
        out.notes.push_back(
            note_from_file(*text, e.path.stem().string(), e.folders, mtime_ms_of(file->st)));
        out.sources.push_back(e.path);
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

namespace {

// The reason a file is left out when its note is in the Trash: an import does not bring a note
// the user threw away back to the list; restoring it and importing again applies the file.
constexpr char kInTrashReason[] = "its note is in the Trash: restore it to import this file";

// Whether the file's note says what the store's note says: title, body, pinned and tags (as
// the store keeps them: normalized, each once).
bool same_note(const store::InNote& file, const store::Note& there) {
  // Unset fields compare as empty or false, so a file without tags or pinned matches a note that
  // has none and is not pinned. Times are not compared: a file that differs only in them counts as
  // the same.
  if (file.title.value_or("") != there.title || file.body.value_or("") != there.body ||
      file.pinned.value_or(false) != there.pinned) {
    return false;
  }
  std::vector<std::string> tags;
  for (const std::string& raw : file.tags.value_or(std::vector<std::string>{})) {
    std::string t = store::normalize_tag(raw);
    if (!t.empty()) tags.push_back(std::move(t));
  }
  // Sorted first because std::unique drops only neighbouring duplicates, and because the order of
  // tags must not make a difference. A tag given by both the front matter and a folder name counts
  // once.
  std::ranges::sort(tags);
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  std::vector<std::string> kept = there.tags;
  std::ranges::sort(kept);
  return tags == kept;
}

}  // namespace

store::Result<FolderImport> import_markdown_folder(store::Db& db, const fs::path& root,
                                                   const store::Progress& progress) {
  // Called before the folder is read, since progress is otherwise handed only to the store's
  // import at the end.
  if (progress) progress(0, 0);
  auto read = read_markdown_folder(root);
  if (!read) return std::unexpected(std::move(read.error()));
  FolderImport result;
  result.skipped = std::move(read->skipped);
  // Runs before the notes are sorted into additions and edits, so both kinds are covered. The
  // sources go along because the loop below still pairs them with the notes by index.
  hold_import_to_limits(
      read->notes, result.skipped,
      [&](std::size_t i, const std::string&) { return read->sources[i]; }, &read->sources);
  std::vector<store::InNote> notes;
  std::vector<store::InNote> edits;
  notes.reserve(read->notes.size());
  std::unordered_set<std::string> ids;
  for (std::size_t i = 0; i < read->notes.size(); ++i) {
    store::InNote& note = read->notes[i];
    // The first file with an id claims it, even if that file is then skipped. With a.md and b.md
    // both naming a live note, a.md is compared with it or edits it, and b.md loses the id and is
    // added.
    if (note.id && !ids.insert(*note.id).second) {
      note.id.reset();  // a later file with an id already used here: a note of its own
    } else if (note.id) {
      // The store is only read in this loop, so an error here returns before anything was written.
      // An id the store does not know falls through to the additions with the id kept.
      auto there = db.get(*note.id);
      if (!there) return std::unexpected(std::move(there.error()));
      if (*there) {
        // Tested before same_note, so that a note in the Trash gets this reason even when its text
        // equals the file's.
        if ((*there)->trashed_at) {
          result.skipped.push_back({read->sources[i], kInTrashReason});
        } else if (same_note(note, **there)) {
          result.skipped.push_back({read->sources[i], "already in the store"});
        } else {
          edits.push_back(std::move(note));
        }
        continue;
      }
    }
    notes.push_back(std::move(note));
  }
  // Counted before the notes are moved into the store call; tags of edits are not included.
  result.tags = count_tags(notes);
  // Additions and edits go in one call, which keeps them all-or-nothing together; two calls could
  // leave one half done.
  auto done = db.import_notes_with_edits(std::move(notes), std::move(edits), progress);
  if (!done) return std::unexpected(std::move(done.error()));
  // Taken from the store's answer, not from the sizes of the two lists, because a file meant as an
  // edit is added instead when its note left the store meanwhile.
  result.added = done->added;
  result.updated = done->updated;
  return result;
}

}  // namespace plim::exchange
