// The compact JSON writer behind to_text.
#include "host/json_text.hpp"

#include <charconv>
#include <string_view>

#include "host/utf8.hpp"

namespace plim::host {
namespace {

// True for bytes a JSON string cannot hold as they are, or that start a multi-byte sequence
// (which must be checked).
constexpr bool special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && !special(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Copy the following non-ASCII bytes as they are when they are well-formed UTF-8.
      std::size_t end = i;
      while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80) ++end;
      const std::string_view part = s.substr(i, end - i);
      if (is_valid_utf8(part)) {
        out.append(part);
      } else {
        out += replace_invalid_utf8(part);
      }
      i = end;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++i;
  }
  out += '"';
}

template <class Int>
void append_int(std::string& out, Int v) {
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
    case vt::number_unsigned:
      append_int(out, value.get<std::uint64_t>());
      return;
    case vt::number_float:
    case vt::binary:
      out += value.dump();
      return;
    case vt::string:
      append_escaped(out, value.get_ref<const std::string&>());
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
      for (const auto& [k, v] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_escaped(out, k);
        out += ':';
        append_json_text(out, v);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace plim::host
