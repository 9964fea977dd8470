// Google Keep notes from a Takeout folder, a Takeout .zip (through libarchive) or one note file.
#include "exchange/keep_import.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/file_at.hpp"
#include "exchange/archive_library.hpp"
#include "exchange/folder_walk.hpp"
#include "exchange/import_limits.hpp"
#include "store/clock.hpp"

namespace plim::exchange {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A member's value when it is of the wanted kind, nullopt when it is absent or null; the error
// names the member.
template <class T>
using Member = std::expected<std::optional<T>, std::string>;

// Treats null like an absent member. The pointer refers into obj and lasts no longer than it.
const json* find_member(const json& obj, const char* name) {
  const auto it = obj.find(name);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

Member<std::string> text_member(const json& obj, const char* name) {
  const json* v = find_member(obj, name);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) return std::unexpected(std::string(name) + " is not text");
  return v->get<std::string>();
}

Member<bool> bool_member(const json& obj, const char* name) {
  const json* v = find_member(obj, name);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) return std::unexpected(std::string(name) + " is not true or false");
  return v->get<bool>();
}

// A time in µs since the epoch, as ms.
Member<std::int64_t> usec_member(const json& obj, const char* name) {
  const json* v = find_member(obj, name);
  if (v == nullptr) return std::nullopt;
  // is_number_integer is also true for unsigned numbers, hence the second test. Signed division
  // rounds toward zero, so -1,500 µs becomes -1 ms.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>() / 1000;
  if (v->is_number_unsigned()) {
    // Dividing before the cast brings even the largest 64-bit value within the signed range.
    return static_cast<std::int64_t>(v->get<std::uint64_t>() / 1000);
  }
  return std::unexpected(std::string(name) + " is not a whole number");
}

// The Keep member list is an array of objects; each object is passed to each.
template <class Each>
std::expected<void, std::string> each_object(const json& obj, const char* name, Each&& each) {
  // An absent list counts as an empty one. The first error, from the list's shape or from each,
  // ends the loop and is returned.
  const json* v = find_member(obj, name);
  if (v == nullptr) return {};
  if (!v->is_array()) return std::unexpected(std::string(name) + " is not a list");
  for (const json& item : *v) {
    if (!item.is_object()) {
      return std::unexpected(std::string(name) + " holds an entry that is not an object");
    }
    if (auto r = each(item); !r) return r;
  }
  return {};
}

// Blocks are parted by one blank line. An empty block adds nothing, so a note with only a
// checklist does not begin with blank lines.
void add_block(std::string& body, std::string_view block) {
  if (block.empty()) return;
  if (!body.empty()) body += "\n\n";
  body += block;
}

// The note a Keep JSON object makes, or why it cannot be made.
std::expected<store::InNote, std::string> note_from_object(const json& obj, std::int64_t now_ms,
                                                           std::int64_t& attachments) {
  // All the plain members are read before anything is built, and one of the wrong type fails the
  // whole note. The body is then put together in a fixed order: text, checklist, attachment lines.
  store::InNote note;
  auto title = text_member(obj, "title");
  auto text = text_member(obj, "textContent");
  auto pinned = bool_member(obj, "isPinned");
  auto archived = bool_member(obj, "isArchived");
  auto trashed = bool_member(obj, "isTrashed");
  auto created = usec_member(obj, "createdTimestampUsec");
  auto edited = usec_member(obj, "userEditedTimestampUsec");
  // Reports the first failure in the order listed here. Past this loop each of the seven results
  // holds a value, possibly an empty optional, which is why the code below dereferences them
  // without another test.
  for (const std::string* error :
       {title ? nullptr : &title.error(), text ? nullptr : &text.error(),
        pinned ? nullptr : &pinned.error(), archived ? nullptr : &archived.error(),
        trashed ? nullptr : &trashed.error(), created ? nullptr : &created.error(),
        edited ? nullptr : &edited.error()}) {
    if (error != nullptr) return std::unexpected(*error);
  }

  std::string body = text->value_or("");
  std::string list;
  auto listed = each_object(obj, "listContent", [&](const json& item) {
    auto item_text = text_member(item, "text");
    if (!item_text) return std::expected<void, std::string>(std::unexpected(item_text.error()));
    auto checked = bool_member(item, "isChecked");
    if (!checked) return std::expected<void, std::string>(std::unexpected(checked.error()));
    // Each item adds at least its checkbox prefix, so an empty list means the first item, even
    // when earlier items could have had no text.
    if (!list.empty()) list += '\n';
    // A missing isChecked counts as unchecked: a checked "milk" and an unchecked "eggs" become "-
    // [x] milk" and "- [ ] eggs".
    list += checked->value_or(false) ? "- [x] " : "- [ ] ";
    list += item_text->value_or("");
    return std::expected<void, std::string>();
  });
  if (!listed) return std::unexpected(listed.error());
  add_block(body, list);

  std::string files;
  std::int64_t found = 0;
  auto attached = each_object(obj, "attachments", [&](const json& item) {
    auto name = text_member(item, "filePath");
    if (!name) return std::expected<void, std::string>(std::unexpected(name.error()));
    if (!files.empty()) files += '\n';
    // Only the file's name is kept, as a line of the body; an entry without filePath is written as
    // "[attachment: unnamed]".
    files += "[attachment: " + name->value_or("unnamed") + "]";
    ++found;
    return std::expected<void, std::string>();
  });
  if (!attached) return std::unexpected(attached.error());
  add_block(body, files);

  std::vector<std::string> tags;
  auto labelled = each_object(obj, "labels", [&](const json& item) {
    auto name = text_member(item, "name");
    if (!name) return std::expected<void, std::string>(std::unexpected(name.error()));
    // Labels with no name or an empty one are dropped without failing the note.
    if (*name && !(*name)->empty()) tags.push_back(std::move(**name));
    return std::expected<void, std::string>();
  });
  if (!labelled) return std::unexpected(labelled.error());
  // The archived state is carried over as a tag, placed after the note's own labels.
  if (archived->value_or(false)) tags.emplace_back("archived");

  note.title = title->value_or("");
  note.body = std::move(body);
  if (!tags.empty()) note.tags = std::move(tags);
  note.pinned = pinned->value_or(false);
  note.updated_at = *edited;
  // Without a creation time the edit time stands in for it; when both are absent, both fields are
  // left without a value.
  note.created_at = created->has_value() ? *created : *edited;
  // The trash time is the time of the import, not one read from the JSON.
  if (trashed->value_or(false)) note.trashed_at = now_ms;
  // Added only once the note is complete, so a note that fails adds nothing to the caller's total.
  attachments += found;
  return note;
}

bool has_json_extension(std::string_view name) {
  // The length test must come first: a shorter name would make size() - 5 wrap around.
  return name.size() >= 5 && base::iequals_ascii(name.substr(name.size() - 5), ".json");
}

std::string cap_text() { return "larger than " + std::to_string(kKeepFileCap >> 20) + " MB"; }

// Collects the notes of the JSON texts it is given, with the path each came from.
class Collector {
 public:
  explicit Collector(std::int64_t now_ms) : now_ms_(now_ms) {}

  // Ends in one of four ways: broken JSON is skipped with a reason, JSON of another shape is
  // passed over silently, a Keep note that cannot be converted is skipped with its error, and the
  // rest are kept for finish().
  void take(const fs::path& shown, std::string_view text) {
    const json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
      skip(shown, "not valid JSON");
      return;
    }
    if (!parsed.is_object() || !is_keep_shaped(parsed)) return;
    // Counted before conversion, so an input whose Keep notes all fail yields a batch listing them
    // as skipped, not the "holds no Google Keep notes" error.
    ++keep_files_;
    auto note = note_from_object(parsed, now_ms_, attachments_);
    if (!note) {
      skip(shown, note.error());
      return;
    }
    made_.push_back({shown, std::move(*note)});
  }

  void skip(const fs::path& shown, std::string reason) {
    skipped_.push_back({shown, std::move(reason)});
  }

  // Callable only on an rvalue, because it moves the notes and the skipped list out and leaves the
  // collector spent.
  store::Result<ImportBatch> finish(const fs::path& input) && {
    if (keep_files_ == 0) {
      return std::unexpected(store::Error{input.string() + " holds no Google Keep notes"});
    }
    // Orders the notes by path, whatever order the folder or archive gave them in. The sort is
    // stable, so archive members with the same name keep their order. Skipped entries are not
    // sorted.
    std::ranges::stable_sort(made_, {}, &Made::path);
    ImportBatch batch;
    batch.notes.reserve(made_.size());
    for (Made& m : made_) batch.notes.push_back(std::move(m.note));
    batch.skipped = std::move(skipped_);
    batch.attachments = attachments_;
    return batch;
  }

  // Uses the same rule as json_kind, so a file recognised there as a Keep note is recognised here
  // too.
  static bool is_keep_shaped(const json& obj) {
    std::set<std::string, std::less<>> names;
    for (const auto& [key, value] : obj.items()) names.insert(key);
    return is_keep_note_shape(names);
  }

 private:
  struct Made {
    fs::path path;
    store::InNote note;
  };
  std::int64_t now_ms_;
  std::int64_t keep_files_ = 0;
  std::int64_t attachments_ = 0;
  std::vector<Made> made_;
  std::vector<Skipped> skipped_;
};

// Carries the library's own free function, since libarchive is reached through the pointers in
// ArchiveLibrary. unique_ptr does not call it on a null archive.
struct ArchiveFree {
  decltype(&archive_read_free) free;
  void operator()(archive* a) const { free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

std::string archive_message(const ArchiveLibrary& lib, archive* a) {
  const char* text = lib.error_string(a);
  return text != nullptr ? text : "the archive cannot be read";
}

// "<input>: <why>".
store::Error zip_error(const fs::path& input, const std::string& why) {
  return store::Error{input.string() + ": " + why};
}

// Reads every JSON member of the zip open at fd into collector, one member in memory at a time.
// Every byte expanded counts, a member cut off at the cap included, so that the work done is
// bounded too.
store::Result<void> read_zip(int fd, const fs::path& zip, std::uintmax_t zip_size,
                             Collector& collector) {
  const auto& loaded = archive_library();
  if (!loaded) {
    return std::unexpected(zip_error(zip, "cannot read zip archives: " + loaded.error().message));
  }
  const ArchiveLibrary& lib = **loaded;
  ArchivePtr a(lib.read_new(), ArchiveFree{lib.read_free});
  if (!a) return std::unexpected(zip_error(zip, "out of memory"));
  // Zip is the only format enabled, so other archive formats are not recognised.
  lib.support_format_zip(a.get());
  if (lib.open_fd(a.get(), fd, 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(zip_error(zip, archive_message(lib, a.get())));
  }
  archive_entry* entry = nullptr;
  std::array<char, 64 * 1024> chunk{};
  std::uintmax_t expanded = 0;
  std::size_t members = 0;
  for (;;) {
    const int r = lib.next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // After ARCHIVE_WARN the header can still be used. Any other failure here gives up the whole
    // archive, not just one member.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      return std::unexpected(zip_error(zip, archive_message(lib, a.get())));
    }
    // Counts every entry, folders and files of other types included, so it has to stand before the
    // filters below.
    if (++members > kMaxFolderEntries) {
      return std::unexpected(zip_error(zip, "holds more than " + std::to_string(kMaxFolderEntries) +
                                                " files: import a smaller archive"));
    }
    if (lib.entry_filetype(entry) != AE_IFREG) continue;
    // Prefers the name as UTF-8 and falls back to its raw bytes. The text belongs to entry, which
    // the next header overwrites, hence the copy into a string.
    const char* raw_name = lib.entry_pathname_utf8(entry);
    if (raw_name == nullptr) raw_name = lib.entry_pathname(entry);
    if (raw_name == nullptr) continue;
    const std::string name = raw_name;
    if (!has_json_extension(name)) continue;
    // Serves only to report and sort the member; nothing is opened or written at this path.
    const fs::path shown = zip / name;
    // A member that declares itself too large is passed over without being expanded.
    if (lib.entry_size_is_set(entry) &&
        static_cast<std::uintmax_t>(lib.entry_size(entry)) > kKeepFileCap) {
      collector.skip(shown, cap_text());
      continue;
    }
    // The size a member declares is not trusted: reading stops past the caps.
    std::string text;
    std::optional<std::string> unread;  // why the member was not read whole
    for (;;) {
      const la_ssize_t n = lib.read_data(a.get(), chunk.data(), chunk.size());
      if (n == 0) break;
      // A fatal error leaves the archive unusable and ends the import. The other negative results,
      // below, cost only this member.
      if (n == ARCHIVE_FATAL) {
        return std::unexpected(zip_error(zip, archive_message(lib, a.get())));
      }
      if (n < 0) {
        unread = archive_message(lib, a.get());
        break;
      }
      // Runs on across members and is never reset, so many small members reach the limits just as
      // one large member does.
      expanded += static_cast<std::uintmax_t>(n);
      if (expanded > kMaxImportTextBytes) {
        return std::unexpected(zip_error(zip, "its notes expand to more than " +
                                                  mib_text(kMaxImportTextBytes) +
                                                  ": import a smaller archive"));
      }
      // Dividing expanded avoids overflow in a product. For a 20,000-byte archive the import is
      // refused from 2,000,100 bytes on: 2,000,099 / 100 is 20,000, not yet more than the size.
      if (expanded > kRatioGraceBytes && expanded / kMaxCompressionRatio > zip_size) {
        return std::unexpected(
            zip_error(zip, "its notes expand to more than " + std::to_string(kMaxCompressionRatio) +
                               " times the archive's size, as a zip bomb does: not read"));
      }
      // Tested before appending, so text never grows past kKeepFileCap.
      if (text.size() + static_cast<std::size_t>(n) > kKeepFileCap) {
        unread = cap_text();
        break;
      }
      text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    // A member read in part is reported and its text dropped; it is never parsed.
    if (unread) {
      collector.skip(shown, std::move(*unread));
    } else {
      collector.take(shown, text);
    }
  }
  return {};
}

// Runs read on a new collector and hands over its notes; any exception becomes an error naming
// the input.
template <class Read>
store::Result<ImportBatch> collect(const fs::path& input, Read&& read) {
  try {
    // The clock is read once, so all trashed notes of one import get the same trash time.
    Collector collector(store::now_ms());
    // An error from read drops everything collected so far. Reasons that concern a single file go
    // through Collector::skip instead and let the import go on.
    if (auto r = read(collector); !r) return std::unexpected(std::move(r.error()));
    return std::move(collector).finish(input);
  } catch (const std::exception& ex) {
    return std::unexpected(store::Error{input.string() + ": " + ex.what()});
  }
}

}  // namespace

// Either timestamp is enough. Without one, both a content member and a state member are needed:
// textContent with isPinned passes, textContent with title does not.
bool is_keep_note_shape(const std::set<std::string, std::less<>>& members) {
  if (members.contains("userEditedTimestampUsec") || members.contains("createdTimestampUsec")) {
    return true;
  }
  const bool has_text = members.contains("textContent") || members.contains("listContent");
  return has_text && (members.contains("isTrashed") || members.contains("isArchived") ||
                      members.contains("isPinned"));
}

bool is_zip(int fd) {
  std::array<char, 4> head{};
  // pread leaves the descriptor's offset alone, so the reader given the same descriptor next
  // starts at the beginning. A file under four bytes is no zip.
  if (::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return false;
  const std::string_view magic(head.data(), head.size());
  // The first signature opens a member's header; the second is the end record, with which an
  // archive without members begins. The lengths are given explicitly to match the four bytes read.
  return magic == std::string_view("PK\x03\x04", 4) || magic == std::string_view("PK\x05\x06", 4);
}

store::Result<ImportBatch> read_keep_folder(int folder_fd, const fs::path& folder) {
  return collect(folder, [&](Collector& collector) {
    std::vector<Skipped> unlisted;
    std::uintmax_t read = 0;
    auto walked =
        walk_folder(folder_fd, folder, unlisted, [&](const WalkEntry& e) -> store::Result<void> {
          // Stands before the extension test, so a link is reported whatever its name.
          if (S_ISLNK(e.st.st_mode)) {
            collector.skip(e.path, "a symbolic link");
            return {};
          }
          if (!has_json_extension(e.name)) return {};
          auto text = base::read_regular_at(e.dir, e.name, kKeepFileCap, e.path);
          // A file that cannot be read is skipped with its reason and the walk goes on; only the
          // total below stops the import.
          if (!text) {
            const base::FileError& why = text.error();
            collector.skip(e.path, why.step == base::FileStep::read && why.code == EFBIG
                                       ? cap_text()
                                   : why.step == base::FileStep::not_regular ? why.kind
                                                                             : why.reason());
            return {};
          }
          // Counts every JSON file read, Keep note or not, since each one costs the same reading.
          read += text->size();
          if (read > kMaxImportTextBytes) {
            return std::unexpected(
                store::Error{folder.string() + ": its JSON files hold more than " +
                             mib_text(kMaxImportTextBytes) + ": import a smaller folder"});
          }
          collector.take(e.path, *text);
          return {};
        });
    // What the walk itself left out is added after the files' own skips, and before finish() hands
    // the list over.
    for (Skipped& s : unlisted) collector.skip(s.path, std::move(s.reason));
    return walked;
  });
}

store::Result<ImportBatch> read_keep_zip(int zip_fd, const fs::path& zip) {
  struct stat st {};
  // The archive's size is needed up front, as the base of the compression ratio.
  if (::fstat(zip_fd, &st) != 0) {
    return std::unexpected(zip_error(zip, std::generic_category().message(errno)));
  }
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  return collect(zip, [&](Collector& collector) { return read_zip(zip_fd, zip, size, collector); });
}

store::Result<ImportBatch> read_keep_note(std::string_view text, const fs::path& file) {
  return collect(file, [&](Collector& collector) -> store::Result<void> {
    if (text.size() > kKeepFileCap) return std::unexpected(zip_error(file, cap_text()));
    // When the text is not Keep-shaped nothing is recorded, and finish() turns that into the
    // error.
    collector.take(file, text);
    return {};
  });
}

}  // namespace plim::exchange
