// A SAX pass over a JSON text that notes its top-level member names and nothing else.
#include "exchange/json_kind.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "exchange/keep_import.hpp"

namespace plim::exchange {

namespace {

using json = nlohmann::json;

class TopMembers final : public nlohmann::json_sax<json> {
 public:
  std::set<std::string, std::less<>> names;
  bool array_at_top = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) names.insert(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::size_t depth_ = 0;

  bool open(bool array) {
    if (depth_ == 0 && array) {
      array_at_top = true;
      return false;  // an array at the top is only ever this program's document
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
};

}  // namespace

JsonKind json_kind(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) {
    return JsonKind::kNotJson;
  }
  TopMembers top;
  try {
    json::sax_parse(text.begin(), text.end(), &top, json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception&) {
    return JsonKind::kOwnDocument;
  }
  if (top.array_at_top || top.names.contains("notes")) return JsonKind::kOwnDocument;
  if (top.names.contains("activeNotes") || top.names.contains("trashedNotes")) {
    return JsonKind::kSimplenote;
  }
  if (top.names.contains("items")) return JsonKind::kStandardNotes;
  if (is_keep_note_shape(top.names)) return JsonKind::kKeepNote;
  return JsonKind::kOwnDocument;
}

}  // namespace plim::exchange
