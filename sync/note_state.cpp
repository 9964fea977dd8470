// JSON form of note states and the choice of the shown version.
#include "sync/note_state.hpp"

#include <algorithm>
#include <tuple>

#include "store/tag_text.hpp"

namespace plim::sync {

namespace {

// An optional "trashed_at" member: absent or null is nullopt; false when it is of another kind.
bool optional_time(const nlohmann::json& j, std::optional<std::int64_t>& out) {
  // Cleared first, so an absent, null or wrongly typed member never leaves an earlier value in
  // out.
  out.reset();
  const auto it = j.find("trashed_at");
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

// A deletion is written as its vector and flag alone. Unset optionals are left out rather than
// written as null: version_from_json treats any "base" that is present as one that must parse, so
// a null there would make it refuse the version.
nlohmann::json version_json(const Version& v) {
  nlohmann::json j = {{"vector", to_json(v.vector)}, {"deleted", v.deleted}};
  if (!v.deleted) {
    j["title"] = v.content.title;
    j["body"] = v.content.body;
    j["tags"] = v.content.tags;
    j["pinned"] = v.content.pinned;
    j["created_at"] = v.content.created_at;
    j["updated_at"] = v.content.updated_at;
    if (v.content.trashed_at) j["trashed_at"] = *v.content.trashed_at;
    if (v.base) j["base"] = to_json(*v.base);
  }
  return j;
}

std::optional<Version> version_from_json(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("vector") || !j.contains("deleted")) return std::nullopt;
  auto vec = vector_from_json(j["vector"]);
  if (!vec || !j["deleted"].is_boolean()) return std::nullopt;
  Version v{*vec, j["deleted"].get<bool>(), {}, std::nullopt};
  // A deletion ends here whatever other members the object has, so its content and base stay
  // empty.
  if (v.deleted) return v;
  // The contains test has to come first: operator[] on a const json object is undefined for a
  // missing key.
  const auto text = [&](const char* k, std::string& out) {
    if (!j.contains(k) || !j[k].is_string()) return false;
    out = j[k].get<std::string>();
    return true;
  };
  // Only JSON integers pass; 5.0 is parsed as a float and refuses the whole version.
  const auto integer = [&](const char* k, std::int64_t& out) {
    if (!j.contains(k) || !j[k].is_number_integer()) return false;
    out = j[k].get<std::int64_t>();
    return true;
  };
  if (!text("title", v.content.title) || !text("body", v.content.body) ||
      !integer("created_at", v.content.created_at) ||
      !integer("updated_at", v.content.updated_at) || !j.contains("pinned") ||
      !j["pinned"].is_boolean() || !j.contains("tags") || !j["tags"].is_array()) {
    return std::nullopt;
  }
  v.content.pinned = j["pinned"].get<bool>();
  // Tags keep the order they arrive in; nothing here sorts them or drops duplicates. For a state
  // read from the folder, admit_remote_state does that.
  for (const auto& t : j["tags"]) {
    if (!t.is_string()) return std::nullopt;
    v.content.tags.push_back(t.get<std::string>());
  }
  if (!optional_time(j, v.content.trashed_at)) return std::nullopt;
  // A version without a base is valid, but a malformed one refuses the version instead of being
  // dropped. The base must also be covered by the version's own vector, since it is the state the
  // edits started from.
  if (j.contains("base")) {
    v.base = base_from_json(j["base"]);
    if (!v.base || !covered_by(v.base->vector, v.vector)) return std::nullopt;
  }
  return v;
}

}  // namespace

nlohmann::json to_json(const Base& b) {
  nlohmann::json j = {{"vector", to_json(b.vector)},
                      {"title", b.title},
                      {"body", b.body},
                      {"tags", b.tags},
                      {"pinned", b.pinned}};
  if (b.trashed_at) j["trashed_at"] = *b.trashed_at;
  return j;
}

std::optional<Base> base_from_json(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("vector") || !j.contains("title") || !j.contains("body") ||
      !j.contains("tags") || !j.contains("pinned") || !j["title"].is_string() ||
      !j["body"].is_string() || !j["tags"].is_array() || !j["pinned"].is_boolean()) {
    return std::nullopt;
  }
  auto vec = vector_from_json(j["vector"]);
  if (!vec) return std::nullopt;
  Base b{std::move(*vec),
         j["title"].get<std::string>(),
         j["body"].get<std::string>(),
         {},
         j["pinned"].get<bool>(),
         std::nullopt};
  for (const auto& t : j["tags"]) {
    if (!t.is_string()) return std::nullopt;
    b.tags.push_back(t.get<std::string>());
  }
  if (!optional_time(j, b.trashed_at)) return std::nullopt;
  // Base's == compares tags position by position, so sorting makes equal sets written in different
  // orders compare equal. Duplicates stay: ["b","a","b"] becomes a, b, b.
  std::sort(b.tags.begin(), b.tags.end());
  return b;
}

nlohmann::json to_json(const NoteState& s) {
  // Starting from array() makes a state without versions write [] rather than null;
  // note_state_from_json refuses both.
  nlohmann::json versions = nlohmann::json::array();
  for (const auto& v : s.versions) versions.push_back(version_json(v));
  return {{"id", s.id}, {"vector", to_json(s.vector)}, {"versions", std::move(versions)}};
}

std::optional<NoteState> note_state_from_json(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("id") || !j["id"].is_string() || !j.contains("vector") ||
      !j.contains("versions") || !j["versions"].is_array() || j["versions"].empty()) {
    return std::nullopt;
  }
  auto vec = vector_from_json(j["vector"]);
  if (!vec) return std::nullopt;
  NoteState s{j["id"].get<std::string>(), std::move(*vec), {}};
  // One bad version refuses the whole state, so a caller never gets a note with some of its
  // versions missing. Each version must be covered by the state's vector, which stands for
  // everything seen of the note.
  for (const auto& vj : j["versions"]) {
    auto v = version_from_json(vj);
    if (!v || !covered_by(v->vector, s.vector)) return std::nullopt;
    s.versions.push_back(std::move(*v));
  }
  return s;
}

namespace {

// Counts bytes, not characters, and only title, body and tags: a title "é" in UTF-8, a body "abc"
// and tags "x" and "yz" give 2 + 3 + 3 = 8.
std::size_t text_bytes(const Content& c) {
  std::size_t bytes = c.title.size() + c.body.size();
  for (const auto& t : c.tags) bytes += t.size();
  return bytes;
}

// The reason no store takes s from the folder (its id, a version's whole text); nullopt when
// within those limits.
std::optional<std::string> carried_beyond_limits(const NoteState& s) {
  if (auto why = store::id_beyond_limits(s.id)) return why;
  for (const auto& v : s.versions) {
    if (v.deleted) continue;
    if (auto why = store::sync_beyond_limits(s.id, text_bytes(v.content))) return why;
  }
  return std::nullopt;
}

}  // namespace

bool admit_remote_state(NoteState& s, std::string* why) {
  const auto refuse = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  // Runs before the tags are rewritten, so the size is measured on the text as it arrived,
  // including tags that normalizing would drop or merge.
  if (auto reason = carried_beyond_limits(s)) return refuse(std::move(*reason));
  // Exactly kMaxVectorDevices entries are still accepted. The loop below holds each version's own
  // vector to the same bound, deletions included, before it skips their content.
  if (s.vector.size() > kMaxVectorDevices || s.versions.size() > kMaxVectorDevices) {
    return refuse("its version vector names more than " + std::to_string(kMaxVectorDevices) +
                  " devices");
  }
  for (auto& v : s.versions) {
    if (v.vector.size() > kMaxVectorDevices) {
      return refuse("its version vector names more than " + std::to_string(kMaxVectorDevices) +
                    " devices");
    }
    if (v.deleted) continue;
    Content& c = v.content;
    if (!store::time_within_limits(c.created_at) || !store::time_within_limits(c.updated_at) ||
        (c.trashed_at && !store::time_within_limits(*c.trashed_at))) {
      return refuse("its times are outside the years 1 to 9999");
    }
    // Normalizing can turn different tags into the same text, so duplicates are removed
    // afterwards, and sorting comes before unique because unique only drops equal neighbours. The
    // rewrite is in place, version by version, so a refusal at a later version leaves earlier ones
    // already changed.
    std::vector<std::string> tags;
    tags.reserve(c.tags.size());
    for (const auto& t : c.tags) {
      std::string stored = store::normalize_tag(t);
      if (!stored.empty()) tags.push_back(std::move(stored));
    }
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    c.tags = std::move(tags);
  }
  return true;
}

std::optional<std::string> prepare_sent_state(NoteState& s) {
  // Checked before anything is changed, so a note that cannot be sent comes back untouched.
  if (auto why = carried_beyond_limits(s)) return why;
  for (auto& v : s.versions) {
    if (v.deleted) continue;
    v.content.created_at = store::clamp_time(v.content.created_at);
    v.content.updated_at = store::clamp_time(v.content.updated_at);
    if (v.content.trashed_at) v.content.trashed_at = store::clamp_time(*v.content.trashed_at);
  }
  return std::nullopt;
}

std::string named_note(const NoteState& s) {
  // With every version deleted there is no title to show, and the note is named by an empty title
  // and its id.
  const Version* shown = shown_version(s);
  const std::string title = shown ? store::short_title(shown->content.title) : std::string();
  return "note \"" + title + "\" (" + store::short_title(s.id) + ")";
}

// The result points into s.versions, so it is valid only while s lives and that vector is not
// changed.
const Version* shown_version(const NoteState& s) {
  const Version* best = nullptr;
  std::string best_key;
  for (const auto& v : s.versions) {
    if (v.deleted) continue;
    std::string key = canonical_text(v.vector);
    const bool live = !v.content.trashed_at;
    // Tuples compare from left to right and true ranks above false: a live version updated at 100
    // beats a trashed one updated at 900, and of two live ones at 100 and 200 the latter wins. The
    // null test must stay first, as the comparison reads through best. Because > is strict, a full
    // tie keeps the earlier version.
    if (best == nullptr ||
        std::forward_as_tuple(live, v.content.updated_at, key) >
            std::forward_as_tuple(!best->content.trashed_at, best->content.updated_at, best_key)) {
      best = &v;
      best_key = std::move(key);
    }
  }
  return best;
}

}  // namespace plim::sync
