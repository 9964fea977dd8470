// A SAX pass over a JSON text that notes its top-level member names and nothing else.
#include "exchange/json_kind.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "exchange/keep_import.hpp"

namespace plim::exchange {

namespace {

using json = nlohmann::json;

// The parser calls one method per JSON event, and a false return ends the pass. Every value goes
// through count(), while open() and close() track the nesting that tells top-level names from
// deeper ones.
class TopMembers final : public nlohmann::json_sax<json> {
 public:
  explicit TopMembers(std::size_t max_values) : max_values_(max_values) {}

  std::set<std::string, std::less<>> names;
  bool array_at_top = false;
  bool too_many = false;
  bool failed = false;

  bool null() override { return count(); }
  bool boolean(bool) override { return count(); }
  bool number_integer(number_integer_t) override { return count(); }
  bool number_unsigned(number_unsigned_t) override { return count(); }
  bool number_float(number_float_t, const string_t&) override { return count(); }
  bool string(string_t&) override { return count(); }
  bool binary(binary_t&) override { return count(); }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // start_object has already raised depth_, so the outermost object's own names arrive at depth 1:
  // {"a":{"items":1}} records "a" but not "items".
  bool key(string_t& k) override {
    if (depth_ == 1 && !array_at_top) names.insert(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed = true;
    return false;
  }

 private:
  std::size_t max_values_;
  std::size_t values_ = 0;
  std::size_t depth_ = 0;

  bool count() {
    // With a limit of 3 the fourth value sets too_many and stops the parse.
    if (++values_ <= max_values_) return true;
    too_many = true;
    return false;
  }
  bool open(bool array) {
    // Looks at depth_ before raising it: only the outermost container sees 0.
    if (depth_ == 0 && array) array_at_top = true;
    ++depth_;
    return count();
  }
  bool close() {
    --depth_;
    return true;
  }
};

}  // namespace

JsonKind json_kind(std::string_view text, std::size_t max_values) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return JsonKind::kNotJson;
  const bool container = text[first] == '{' || text[first] == '[';
  TopMembers top(max_values);
  try {
    // A lone value must be the whole text (strict); an array or object is judged as far as it
    // goes.
    json::sax_parse(text.begin(), text.end(), &top, json::input_format_t::json,
                    /*strict=*/!container);
  } catch (const std::exception&) {
    // The names gathered before the exception stay, and an array or object is still judged by
    // them.
    top.failed = true;
  }
  // Comes first because a pass stopped at the limit may not have met every name.
  if (top.too_many) return JsonKind::kTooManyValues;
  if (!container) return top.failed ? JsonKind::kNotJson : JsonKind::kOwnDocument;
  // The order of these tests settles overlaps: an object with both "notes" and "items" is this
  // program's document.
  if (top.array_at_top || top.names.contains("notes")) return JsonKind::kOwnDocument;
  if (top.names.contains("activeNotes") || top.names.contains("trashedNotes")) {
    return JsonKind::kSimplenote;
  }
  if (top.names.contains("items")) return JsonKind::kStandardNotes;
  if (is_keep_note_shape(top.names)) return JsonKind::kKeepNote;
  return JsonKind::kOwnDocument;
}

}  // namespace plim::exchange
