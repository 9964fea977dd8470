// Simplenote's notes.json as notes: content split into title and body, tags, pinned and times.
#include "exchange/simplenote_import.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchange/iso_time.hpp"
#include "store/clock.hpp"

namespace plim::exchange {

namespace {

using json = nlohmann::json;

// Turns the JSON text of an export into an ImportBatch of notes and skipped entries.
// read_simplenote parses the text and checks its shape, then read_list runs over the active list
// and the trashed list, appending to the same batch. For each entry split_content derives title
// and body, while time_member and holds_text read optional fields. A missing or wrongly typed
// optional field counts as absent, so an entry that is an object is skipped only for its content.
constexpr char kNotSimplenote[] =
    "not a Simplenote export: it holds no activeNotes or trashedNotes";

std::optional<std::int64_t> time_member(const json& note, const char* name) {
  const auto it = note.find(name);
  if (it == note.end() || !it->is_string()) return std::nullopt;
  return parse_iso_time(it->get_ref<const std::string&>());
}

bool holds_text(const json& list, std::string_view text) {
  if (!list.is_array()) return false;
  for (const json& item : list) {
    if (item.is_string() && item.get_ref<const std::string&>() == text) return true;
  }
  return false;
}

// Splits content at its first line: the title without a leading "#" heading mark, the rest
// without its leading blank lines.
void split_content(std::string_view content, store::InNote& note) {
  // For "# Plan \r\n\r\n\nBuy milk" the title goes from "# Plan \r" to "Plan" and the body becomes
  // "Buy milk".
  const std::size_t nl = content.find('\n');
  std::string_view title = content.substr(0, nl);
  std::string_view rest =
      nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
  if (title.ends_with('\r')) title.remove_suffix(1);
  // Done before trailing blanks are trimmed: a first line of "# " alone gives an empty title,
  // where trimming first would leave "#".
  if (title.starts_with("# ")) title.remove_prefix(2);
  while (!title.empty() && (title.back() == ' ' || title.back() == '\t')) title.remove_suffix(1);
  for (;;) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;
    const std::string_view line = rest.substr(0, end);
    // Blank lines go whole, so the indentation of the first line with text survives.
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // The loop stops at a last line that has no newline, so a rest of blanks alone is cleared here.
  if (rest.find_first_not_of(" \t\r\n") == std::string_view::npos) rest = {};
  note.title = std::string(title);
  note.body = std::string(rest);
}

void read_list(const json& root, const char* name, bool trashed, std::int64_t now_ms,
               ImportBatch& batch) {
  const auto list = root.find(name);
  // A null list passes the check in read_simplenote, since contains() looks only for the key, and
  // adds nothing here.
  if (list == root.end() || list->is_null()) return;
  const std::string where = name;
  if (!list->is_array()) {
    batch.skipped.push_back({where, "not a list"});
    return;
  }
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& entry = (*list)[i];
    const std::string shown = where + "[" + std::to_string(i) + "]";
    if (!entry.is_object()) {
      batch.skipped.push_back({shown, "not a note"});
      continue;
    }
    const auto content = entry.find("content");
    if (content != entry.end() && !content->is_null() && !content->is_string()) {
      batch.skipped.push_back({shown, "content is not text"});
      continue;
    }
    store::InNote note;
    // Missing or null content still makes a note, with an empty title and body.
    split_content(content == entry.end() || content->is_null()
                      ? std::string_view()
                      : std::string_view(content->get_ref<const std::string&>()),
                  note);
    if (const auto tags = entry.find("tags"); tags != entry.end() && tags->is_array()) {
      std::vector<std::string> names;
      for (const json& t : *tags) {
        if (t.is_string() && !t.get_ref<const std::string&>().empty()) {
          names.push_back(t.get<std::string>());
        }
      }
      if (!names.empty()) note.tags = std::move(names);
    }
    const auto system = entry.find("systemTags");
    const auto pinned = entry.find("pinned");
    note.pinned = (system != entry.end() && holds_text(*system, "pinned")) ||
                  (pinned != entry.end() && pinned->is_boolean() && pinned->get<bool>());
    note.created_at = time_member(entry, "creationDate");
    note.updated_at = time_member(entry, "lastModified");
    // One way only: a note with just a creation date keeps updated_at unset.
    if (!note.created_at) note.created_at = note.updated_at;
    if (trashed) note.trashed_at = now_ms;
    batch.notes.push_back(std::move(note));
  }
}

}  // namespace

store::Result<ImportBatch> read_simplenote(std::string_view text) {
  try {
    const json root = json::parse(text);
    if (!root.is_object() || (!root.contains("activeNotes") && !root.contains("trashedNotes"))) {
      return std::unexpected(store::Error{kNotSimplenote});
    }
    ImportBatch batch;
    // Read once, so all notes trashed by this import carry the same time.
    const std::int64_t now = store::now_ms();
    read_list(root, "activeNotes", false, now, batch);
    read_list(root, "trashedNotes", true, now, batch);
    return batch;
  } catch (const std::exception& ex) {
    return std::unexpected(store::Error{ex.what()});
  }
}

}  // namespace plim::exchange
