// Front matter written and read with yaml-cpp.
#include "exchange/front_matter.hpp"

#include <yaml-cpp/yaml.h>

#include <charconv>

#include "exchange/iso_time.hpp"
#include "store/utf8.hpp"

namespace plim::exchange {

namespace {

// The line at pos without its line break, and where the next one starts.
std::pair<std::string_view, std::size_t> line_at(std::string_view text, std::size_t pos) {
  // A last line without a break gives text.size() as the next start, which ends the callers'
  // loops. In "a\r\nb" the line at 0 is "a" and the next starts at 3.
  const std::size_t nl = text.find('\n', pos);
  std::string_view line =
      text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return {line, nl == std::string_view::npos ? text.size() : nl + 1};
}

std::optional<std::string> scalar(const YAML::Node& root, const char* key) {
  const YAML::Node node = root[key];
  // IsDefined comes first: yaml-cpp throws when a missing key's node is asked for its type.
  if (!node.IsDefined() || !node.IsScalar()) return std::nullopt;
  return node.Scalar();
}

std::optional<std::int64_t> time_of(const YAML::Node& root, const char* key) {
  const auto text = scalar(root, key);
  if (!text) return std::nullopt;
  if (auto t = parse_iso_time(*text)) return t;
  std::int64_t n = 0;
  const char* end = text->data() + text->size();
  // The number must fill the whole text; otherwise "2024-xx" would be read as 2024.
  if (auto [p, ec] = std::from_chars(text->data(), end, n); ec == std::errc() && p == end) {
    constexpr std::int64_t kSecondsBelow = 100'000'000'000;
    // Smaller magnitudes are taken as seconds, others as milliseconds: 1700000000 becomes
    // 1700000000000, and 1700000000000 stays. The bound also keeps the product far from
    // overflowing.
    return n < kSecondsBelow && n > -kSecondsBelow ? n * 1000 : n;
  }
  return std::nullopt;
}

// Adds name without surrounding blanks; in a text of tags also without its leading '#'s.
void add_tag(std::vector<std::string>& tags, std::string_view name, bool in_text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  while (in_text && name.starts_with('#')) name.remove_prefix(1);
  // A name that was just blanks or '#'s adds nothing, so "a,,b" gives two tags.
  if (!name.empty()) tags.emplace_back(name);
}

// Tags written as one text: "a, b", "a b" or "#a #b".
std::vector<std::string> tags_in_text(std::string_view text) {
  std::vector<std::string> tags;
  // A single comma anywhere makes commas the sole separator, so "big plans, home" keeps "big
  // plans" whole, while "big plans" alone gives two tags.
  const bool commas = text.find(',') != std::string_view::npos;
  std::size_t start = 0;
  // Runs one step past the last character so that the final tag is added too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool cut =
        i == text.size() || text[i] == ',' || (!commas && (text[i] == ' ' || text[i] == '\t'));
    if (!cut) continue;
    add_tag(tags, text.substr(start, i - start), true);
    start = i + 1;
  }
  return tags;
}

// "tags: #a #b" unquoted is a YAML comment after an empty value; its line is read as written.
std::optional<std::vector<std::string>> tags_in_comment(std::string_view yaml) {
  for (std::size_t pos = 0; pos < yaml.size();) {
    auto [line, next] = line_at(yaml, pos);
    pos = next;
    // Just a key at the start of a line counts, so an indented "tags:" is passed over. The first
    // match decides.
    if (!line.starts_with("tags:")) continue;
    line.remove_prefix(5);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('#')) return std::nullopt;
    return tags_in_text(line);
  }
  return std::nullopt;
}

// An empty list and nullopt differ: "tags: []" says the note has no tags, while a missing key, or
// an empty value with no '#' text behind it, says nothing about them.
std::optional<std::vector<std::string>> tags_of(const YAML::Node& root, std::string_view yaml) {
  const YAML::Node node = root["tags"];
  if (!node.IsDefined()) return std::nullopt;
  if (node.IsNull()) return tags_in_comment(yaml);
  if (node.IsScalar()) return tags_in_text(node.Scalar());
  if (!node.IsSequence()) return std::nullopt;
  std::vector<std::string> tags;
  for (const YAML::Node& item : node) {
    // Nested lists and maps are passed over. A listed tag keeps its '#', unlike one in a text.
    if (item.IsScalar()) add_tag(tags, item.Scalar(), false);
  }
  return tags;
}

FrontMatter front_of(const YAML::Node& root, std::string_view yaml) {
  FrontMatter f;
  // An empty id counts as none, but an empty title is kept as given.
  if (auto id = scalar(root, "id"); id && !id->empty()) f.id = std::move(id);
  f.title = scalar(root, "title");
  f.tags = tags_of(root, yaml);
  if (const YAML::Node pinned = root["pinned"]; pinned.IsDefined() && pinned.IsScalar()) {
    bool value = false;
    // decode reports failure instead of throwing, so a value that is no boolean leaves pinned
    // unset and the other fields intact.
    if (YAML::convert<bool>::decode(pinned, value)) f.pinned = value;
  }
  f.created = time_of(root, "created");
  // The fallback also applies when "created" is there but cannot be read as a time. "date" comes
  // last and fills just the gaps.
  if (!f.created) f.created = time_of(root, "created_at");
  f.updated = time_of(root, "updated");
  if (!f.updated) f.updated = time_of(root, "updated_at");
  if (const auto date = time_of(root, "date")) {
    if (!f.created) f.created = date;
    if (!f.updated) f.updated = date;
  }
  return f;
}

}  // namespace

// Texts are double-quoted so that a title such as "true", "12" or "a: #b" is read back as that
// text, not as another YAML type or a comment. The body is appended unchanged after the closing
// line.
std::string note_file_text(const store::Note& note) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "id" << YAML::Value << YAML::DoubleQuoted << store::to_valid_utf8(note.id);
  out << YAML::Key << "title" << YAML::Value << YAML::DoubleQuoted
      << store::to_valid_utf8(note.title);
  out << YAML::Key << "tags" << YAML::Value << YAML::Flow << YAML::BeginSeq;
  for (const std::string& tag : note.tags) out << YAML::DoubleQuoted << store::to_valid_utf8(tag);
  out << YAML::EndSeq;
  out << YAML::Key << "pinned" << YAML::Value << note.pinned;
  out << YAML::Key << "created" << YAML::Value << format_iso_ms(note.created_at);
  out << YAML::Key << "updated" << YAML::Value << format_iso_ms(note.updated_at);
  out << YAML::EndMap;
  std::string text;
  // The 16 spare bytes cover the two marker lines, 4 and 5 bytes long.
  text.reserve(out.size() + note.body.size() + 16);
  text += "---\n";
  text.append(out.c_str(), out.size());
  text += "\n---\n";
  text += note.body;
  return text;
}

NoteFile read_note_file(std::string_view text) {
  // A byte order mark would keep the first line from equalling "---".
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  NoteFile file;
  const auto [first, start] = line_at(text, 0);
  if (first == "---") {
    for (std::size_t pos = start; pos < text.size();) {
      const auto [line, next] = line_at(text, pos);
      // The first closing line decides; a later "---" in the body is not looked at. line_at has
      // dropped any '\r', so Windows line ends match too.
      if (line == "---" || line == "...") {
        const std::string_view yaml = text.substr(start, pos - start);
        try {
          const YAML::Node root = YAML::Load(std::string(yaml));
          // Text between two rules, as in "---\nHello\n---", is valid YAML but no map, so it stays
          // in the body.
          if (root.IsMap()) {
            // front is assigned after front_of has returned, so an exception inside it leaves the
            // file without front matter.
            file.front = front_of(root, yaml);
            file.body = text.substr(next);
            return file;
          }
        } catch (const std::exception&) {
          // Not YAML: the whole text stays the body.
        }
        break;
      }
      pos = next;
    }
  }
  // Reached without an opening or closing line, or when the part between them was not usable:
  // nothing of the text is lost, bar a byte order mark.
  file.body = text;
  return file;
}

}  // namespace plim::exchange
