// Import document parsing: a SAX-built tree that records repeated member names and refuses
// excessive nesting, then the shape rules of the two accepted forms.
#include "store/import_payload.hpp"

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace plim::store {

namespace {

using json = nlohmann::json;

// Builds a json tree like nlohmann's own DOM parser, but remembers which member names were
// given twice in which object, and stops at kMaxPayloadDepth levels.
class TreeBuilder final : public nlohmann::json_sax<json> {
 public:
  json root;
  std::string syntax_error;
  bool too_deep = false;
  // (object, name) pairs where the name occurred more than once.
  std::set<std::pair<const json::object_t*, std::string>> repeated;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    json& obj = *stack_.back();
    auto* map = obj.get_ptr<json::object_t*>();
    if (map->contains(k)) {
      repeated.emplace(map, k);
      // The repeated value goes to a slot of its own that stays alive, so no address that
      // was recorded above can be reused by a later object.
      discarded_.push_back(std::make_unique<json>());
      slot_ = discarded_.back().get();
    } else {
      slot_ = &(*map)[k];
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    syntax_error = ex.what();
    return false;
  }

 private:
  std::vector<json*> stack_;
  std::vector<std::unique_ptr<json>> discarded_;
  json* slot_ = nullptr;

  json* place(json&& value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      auto* arr = parent.get_ptr<json::array_t*>();
      arr->push_back(std::move(value));
      return &arr->back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool put(json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(json&& container) {
    if (stack_.size() >= kMaxPayloadDepth) {
      too_deep = true;
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

// Line and column (both from 1, column counted in bytes) of the byte at offset.
std::pair<std::size_t, std::size_t> position_of(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// Line and column (both from 1, column counted in bytes) of the bracket that first goes
// deeper than kMaxPayloadDepth, found by scanning outside of strings.
std::pair<std::size_t, std::size_t> deep_position(std::string_view text) {
  std::size_t line = 1, column = 0, depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
      continue;
    }
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxPayloadDepth) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {line, column};
}

// Note: JSON arrays hold std::vector elements that may move, but the recorded key is the
// object's map, which lives on the heap and keeps its address when its json value moves.
bool repeated_in(const TreeBuilder& tree, const json& obj, const char* name) {
  return tree.repeated.contains({obj.get_ptr<const json::object_t*>(), name});
}

bool read_entry(const TreeBuilder& tree, const json& entry, InNote& out) {
  if (!entry.is_object()) return false;
  for (const char* name : {"id", "title", "body", "tags", "pinned", "created_at", "updated_at"}) {
    if (repeated_in(tree, entry, name)) return false;
  }
  const auto member = [&](const char* name) -> const json* {
    const auto it = entry.find(name);
    return it == entry.end() || it->is_null() ? nullptr : &*it;
  };
  const auto text = [&](const char* name, std::optional<std::string>& dst) {
    const json* v = member(name);
    if (v == nullptr) return true;
    if (!v->is_string()) return false;
    dst = v->get_ref<const std::string&>();
    return true;
  };
  const auto integer = [&](const char* name, std::optional<std::int64_t>& dst) {
    const json* v = member(name);
    if (v == nullptr) return true;
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      dst = static_cast<std::int64_t>(u);
      return true;
    }
    if (!v->is_number_integer()) return false;
    dst = v->get<std::int64_t>();
    return true;
  };
  if (!text("id", out.id) || !text("title", out.title) || !text("body", out.body)) return false;
  if (const json* v = member("tags")) {
    if (!v->is_array()) return false;
    std::vector<std::string> tags;
    tags.reserve(v->size());
    for (const json& t : *v) {
      if (!t.is_string()) return false;
      tags.push_back(t.get_ref<const std::string&>());
    }
    out.tags = std::move(tags);
  }
  if (const json* v = member("pinned")) {
    if (!v->is_boolean()) return false;
    out.pinned = v->get<bool>();
  }
  return integer("created_at", out.created_at) && integer("updated_at", out.updated_at);
}

bool read_entries(const TreeBuilder& tree, const json& array, std::vector<InNote>& out) {
  if (!array.is_array()) return false;
  out.clear();
  out.reserve(array.size());
  for (const json& entry : array) {
    InNote note;
    if (!read_entry(tree, entry, note)) return false;
    out.push_back(std::move(note));
  }
  return true;
}

}  // namespace

Result<std::vector<InNote>> parse_import_payload(std::string_view payload) {
  try {
    TreeBuilder tree;
    const bool ok = json::sax_parse(payload.begin(), payload.end(), &tree,
                                    json::input_format_t::json, /*strict=*/true);
    if (!ok) {
      if (tree.too_deep) {
        const auto [line, column] = deep_position(payload);
        return std::unexpected(Error{"nesting deeper than " + std::to_string(kMaxPayloadDepth) +
                                     " levels at line " + std::to_string(line) + ", column " +
                                     std::to_string(column)});
      }
      return std::unexpected(Error{tree.syntax_error});
    }
    // The reader takes a NUL byte outside a string for the end of the input, so a document
    // followed by a NUL and anything at all would pass. A NUL inside the value fails above, so
    // after a successful parse the first NUL is where the value ended: what follows it is
    // trailing input, reported the way the reader reports any other.
    if (const std::size_t nul = payload.find('\0'); nul != std::string_view::npos) {
      const auto [line, column] = position_of(payload, nul);
      return std::unexpected(Error{"[json.exception.parse_error.101] parse error at line " +
                                   std::to_string(line) + ", column " + std::to_string(column) +
                                   ": syntax error while parsing value - invalid literal; last "
                                   "read: '<U+0000>'; expected end of input"});
    }
    std::vector<InNote> notes;
    const json& root = tree.root;
    if (root.is_object() && !repeated_in(tree, root, "notes")) {
      const auto it = root.find("notes");
      if (it != root.end() && read_entries(tree, *it, notes)) return notes;
    }
    if (read_entries(tree, root, notes)) return notes;
    return std::unexpected(Error{kPayloadShapeError});
  } catch (const std::exception& ex) {
    return std::unexpected(Error{ex.what()});
  }
}

}  // namespace plim::store
