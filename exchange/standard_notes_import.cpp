// Standard Notes' decrypted backup as notes: note items with the tags that reference them.
#include "exchange/standard_notes_import.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exchange/iso_time.hpp"
#include "store/clock.hpp"

namespace plim::exchange {

namespace {

using json = nlohmann::json;

// Turns a backup's JSON into an ImportBatch by passing over the same item array more than once.
// read_standard_notes first refuses what it cannot read, then has tags_by_note gather the tag
// titles for each note uuid, and last walks the items to build the notes, looking each uuid up in
// that map. The small lookup helpers return null or an empty value for a wrong shape, so they can
// be chained through nested objects. Pointers they return lead into the parsed root, which has to
// outlive them.
constexpr char kAppDomain[] = "org.standardnotes.sn";

// Null stands for three cases alike: obj is not an object, the key is missing, or its value is
// JSON null.
const json* member(const json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(name);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

const std::string* text_of(const json& obj, const char* name) {
  const json* v = member(obj, name);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

bool is_type(const json& item, std::string_view type) {
  const std::string* t = text_of(item, "content_type");
  return t != nullptr && *t == type;
}

// A flag given in content itself or in its appData for the Standard Notes app.
bool flag(const json& content, const char* name) {
  // A false here does not settle the answer: the search goes on to appData, so true in either
  // place wins.
  if (const json* v = member(content, name); v != nullptr && v->is_boolean() && v->get<bool>()) {
    return true;
  }
  const json* app_data = member(content, "appData");
  const json* domain = app_data != nullptr ? member(*app_data, kAppDomain) : nullptr;
  const json* v = domain != nullptr ? member(*domain, name) : nullptr;
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::optional<std::int64_t> time_of(const json& obj, const char* name) {
  const std::string* text = text_of(obj, name);
  return text != nullptr ? parse_iso_time(*text) : std::nullopt;
}

// One string content marks the whole backup as encrypted, even beside readable items. Key
// parameters count only when no item has object content: an empty items list with keyParams is
// refused, the same list without them gives an empty batch.
bool is_encrypted(const json& root, const json& items) {
  bool readable = false;
  for (const json& item : items) {
    const json* content = member(item, "content");
    if (content == nullptr) continue;
    if (content->is_string()) return true;
    readable = readable || content->is_object();
  }
  return !readable && (root.contains("keyParams") || root.contains("auth_params"));
}

// The uuids an item's content references, of the given content_type.
std::vector<std::string> references(const json& content, std::string_view type) {
  std::vector<std::string> out;
  const json* refs = member(content, "references");
  if (refs == nullptr || !refs->is_array()) return out;
  for (const json& ref : *refs) {
    const std::string* uuid = text_of(ref, "uuid");
    if (uuid != nullptr && is_type(ref, type)) out.push_back(*uuid);
  }
  return out;
}

// Tag names per note uuid, from both directions of reference.
std::map<std::string, std::set<std::string>> tags_by_note(const json& items) {
  // Titles are collected in full before the notes are read, because a note may stand before its
  // tag in items. The set keeps a title once when note and tag reference each other, and sorts the
  // names.
  std::map<std::string, std::string> tag_titles;
  std::map<std::string, std::set<std::string>> out;
  for (const json& item : items) {
    if (!is_type(item, "Tag") || flag(item, "deleted")) continue;
    const json* content = member(item, "content");
    const std::string* title = content != nullptr ? text_of(*content, "title") : nullptr;
    const std::string* uuid = text_of(item, "uuid");
    if (title == nullptr || title->empty()) continue;
    // A tag without a uuid cannot be found from a note, but its own references still apply.
    if (uuid != nullptr) tag_titles[*uuid] = *title;
    for (const std::string& note : references(*content, "Note")) out[note].insert(*title);
  }
  for (const json& item : items) {
    if (!is_type(item, "Note")) continue;
    const std::string* uuid = text_of(item, "uuid");
    const json* content = member(item, "content");
    if (uuid == nullptr || content == nullptr) continue;
    for (const std::string& tag : references(*content, "Tag")) {
      // Uuids of deleted, untitled or absent tags are not in tag_titles and are passed over.
      if (const auto t = tag_titles.find(tag); t != tag_titles.end()) out[*uuid].insert(t->second);
    }
  }
  return out;
}

}  // namespace

store::Result<ImportBatch> read_standard_notes(std::string_view text) {
  try {
    const json root = json::parse(text);
    const json* items = member(root, "items");
    if (items == nullptr || !items->is_array()) {
      return std::unexpected(
          store::Error{"not a Standard Notes backup: it holds no list of items"});
    }
    // Has to come before the loop, which would otherwise skip each encrypted note as "no content"
    // and return a batch without them.
    if (is_encrypted(root, *items)) return std::unexpected(store::Error{kEncryptedStandardNotes});
    const auto tags = tags_by_note(*items);
    const std::int64_t now = store::now_ms();
    ImportBatch batch;
    for (std::size_t i = 0; i < items->size(); ++i) {
      const json& item = (*items)[i];
      if (!is_type(item, "Note")) continue;
      const std::string shown = "items[" + std::to_string(i) + "]";
      // Tested before the content, so that a deleted note without content is reported as deleted.
      if (flag(item, "deleted")) {
        batch.skipped.push_back({shown, "deleted in Standard Notes"});
        continue;
      }
      const json* content = member(item, "content");
      if (content == nullptr || !content->is_object()) {
        batch.skipped.push_back({shown, "no content"});
        continue;
      }
      // member() gives null for a missing or null field, which becomes an empty string; only a
      // value of another type skips the note.
      const json* title = member(*content, "title");
      const json* body = member(*content, "text");
      if ((title != nullptr && !title->is_string()) || (body != nullptr && !body->is_string())) {
        batch.skipped.push_back({shown, "its title or text is not text"});
        continue;
      }
      store::InNote note;
      note.title = title != nullptr ? title->get<std::string>() : std::string();
      note.body = body != nullptr ? body->get<std::string>() : std::string();
      std::vector<std::string> names;
      if (const std::string* uuid = text_of(item, "uuid")) {
        if (const auto t = tags.find(*uuid); t != tags.end())
          names.assign(t->second.begin(), t->second.end());
      }
      if (flag(*content, "archived")) names.emplace_back("archived");
      if (!names.empty()) note.tags = std::move(names);
      note.pinned = flag(*content, "pinned");
      note.created_at = time_of(item, "created_at");
      const json* app_data = member(*content, "appData");
      const json* domain = app_data != nullptr ? member(*app_data, kAppDomain) : nullptr;
      note.updated_at = domain != nullptr ? time_of(*domain, "client_updated_at") : std::nullopt;
      if (!note.updated_at) note.updated_at = time_of(item, "updated_at");
      // Runs after updated_at has tried both of its sources, so the fallback can use either.
      if (!note.created_at) note.created_at = note.updated_at;
      if (flag(*content, "trashed")) note.trashed_at = now;
      batch.notes.push_back(std::move(note));
    }
    return batch;
  } catch (const std::exception& ex) {
    return std::unexpected(store::Error{ex.what()});
  }
}

}  // namespace plim::exchange
