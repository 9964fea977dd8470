// The export document writer.
#include "store/export_writer.hpp"

#include "store/json_text.hpp"

namespace plim::store {

namespace {

// Notes written between two progress reports.
constexpr std::size_t kProgressStep = 1000;

void write_string(std::string& out, std::string_view text) { append_json_string(out, text); }

// Each literal ends the member before it with a comma and opens the next with its indentation, so
// a new member has to go in at its sorted place together with both.
void write_note(std::string& out, const Note& n) {
  out += "    {\n      \"body\": ";
  write_string(out, n.body);
  out += ",\n      \"created_at\": ";
  out += std::to_string(n.created_at);
  out += ",\n      \"id\": ";
  write_string(out, n.id);
  out += ",\n      \"pinned\": ";
  out += n.pinned ? "true" : "false";
  out += ",\n      \"tags\": ";
  if (n.tags.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < n.tags.size(); ++i) {
      out += "        ";
      write_string(out, n.tags[i]);
      out += i + 1 < n.tags.size() ? ",\n" : "\n";
    }
    out += "      ]";
  }
  out += ",\n      \"title\": ";
  write_string(out, n.title);
  out += ",\n      \"updated_at\": ";
  out += std::to_string(n.updated_at);
  out += "\n    }";
}

}  // namespace

std::string write_export_document(
    const std::vector<Note>& notes, std::int64_t exported_at,
    const std::function<void(std::int64_t done, std::int64_t total)>& progress) {
  const auto total = static_cast<std::int64_t>(notes.size());
  std::size_t size = 64;
  // An estimate that saves reallocations. One note with an id of 10 bytes, a title of 20 and a
  // body of 100 reserves 64 + 160 + 130 = 354. Tags and escapes are not counted; out grows by
  // itself when they need more.
  for (const Note& n : notes) size += 160 + n.id.size() + n.title.size() + n.body.size();
  std::string out;
  out.reserve(size);
  out += "{\n  \"exportedAt\": ";
  out += std::to_string(exported_at);
  out += ",\n  \"notes\": ";
  if (notes.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < notes.size(); ++i) {
      write_note(out, notes[i]);
      out += i + 1 < notes.size() ? ",\n" : "\n";
      // With 2,500 notes the reports are 1,000, 2,000 and, after the loop, 2,500. With 2,000 notes
      // the last figure is told twice, and with none the only report is 0 of 0.
      if (progress && (i + 1) % kProgressStep == 0)
        progress(static_cast<std::int64_t>(i + 1), total);
    }
    out += "  ]";
  }
  out += ",\n  \"version\": 1\n}";
  if (progress) progress(total, total);
  return out;
}

}  // namespace plim::store
