// The compact JSON writer behind to_text.
#include "host/json_text.hpp"

#include <charconv>
#include <string_view>

#include "store/json_text.hpp"

namespace plim::host {
namespace {

template <class Int>
void append_int(std::string& out, Int v) {
  // The longest 64-bit value, "-9223372036854775808", takes 20 characters, so to_chars cannot run
  // out of room and its error code needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void append_json_text(std::string& out, const nlohmann::ordered_json& value) {
  using vt = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case vt::null:
    case vt::discarded:
      out += "null";
      return;
    case vt::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case vt::number_integer:
      append_int(out, value.get<std::int64_t>());
      return;
    // Kept apart from the signed case: 18446744073709551615 does not fit in std::int64_t.
    case vt::number_unsigned:
      append_int(out, value.get<std::uint64_t>());
      return;
    // Left to nlohmann, whose number format is then matched exactly; neither kind holds text that
    // could fail as ill-formed UTF-8.
    case vt::number_float:
    case vt::binary:
      out += value.dump();
      return;
    case vt::string:
      // Borrows the string in place, since get<std::string>() would copy each note's text.
      store::append_json_string(out, value.get_ref<const std::string&>());
      return;
    case vt::array: {
      out += '[';
      bool first = true;
      for (const auto& v : value) {
        if (!first) out += ',';
        first = false;
        append_json_text(out, v);
      }
      out += ']';
      return;
    }
    case vt::object: {
      out += '{';
      bool first = true;
      // ordered_json iterates in insertion order, so keys come out in the order the answer was
      // built.
      for (const auto& [k, v] : value.items()) {
        if (!first) out += ',';
        first = false;
        store::append_json_string(out, k);
        out += ':';
        append_json_text(out, v);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace plim::host
