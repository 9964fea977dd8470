// The JSON form of a note.
#include "store/note.hpp"

#include "store/utf8.hpp"

namespace plim::store {

nlohmann::ordered_json to_json(const Note& note) {
  // Text read back from the database may hold ill-formed UTF-8 written by other tools; it is
  // repaired here so that serialising the answer can never fail.
  auto tags = nlohmann::ordered_json::array();
  for (const auto& t : note.tags) tags.push_back(to_valid_utf8(t));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = to_valid_utf8(note.id);
  j["title"] = to_valid_utf8(note.title);
  j["body"] = to_valid_utf8(note.body);
  j["tags"] = std::move(tags);
  j["pinned"] = note.pinned;
  j["created_at"] = note.created_at;
  j["updated_at"] = note.updated_at;
  if (note.trashed_at) j["trashed_at"] = *note.trashed_at;
  return j;
}

}  // namespace plim::store
