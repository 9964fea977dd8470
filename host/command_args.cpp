// Argument reading for the dispatcher; never throws.
#include "host/command_args.hpp"

#include <algorithm>
#include <cstdint>

namespace plim::host {
namespace {

using json = nlohmann::json;

// How a received value is named in a type error. Only scalars are printed: containers may be
// nested arbitrarily deep and are named by kind alone.
std::string describe(const json& v) {
  // Reads typed values out of a command's JSON arguments, giving an error text rather than a
  // conversion when the type is wrong. string_arg and bool_arg need their key and look it up
  // through find; strings_arg and count_arg treat a missing key, null, or args that are not an
  // object as no value. Wrong types are worded by type_error, which calls this function for the
  // value received. The string views handed out point into args, so args has to outlive them.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + v.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      // The default handler throws on ill-formed UTF-8; replace puts U+FFFD in its place.
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "value";
}

// The value under key, or the missing-key error.
std::expected<const json*, std::string> find(const json& args, std::string_view command,
                                             std::string_view key) {
  if (args.is_object()) {
    const auto it = args.find(key);
    // A null value counts as found, so a required key set to null gives a type error, not the
    // missing-key error.
    if (it != args.end()) return &*it;
  }
  return std::unexpected("command " + std::string(command) + " missing required key " +
                         std::string(key));
}

// For 5 under "name" of restore_backup the text is: invalid args `name` for command
// `restore_backup`: invalid type: integer `5`, expected a string.
std::string type_error(std::string_view command, std::string_view key, const json& got,
                       std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: invalid type: " + describe(got) + ", expected " + std::string(expected);
}

}  // namespace

std::expected<std::string_view, std::string> string_arg(const json& args, std::string_view command,
                                                        std::string_view key) {
  auto v = find(args, command, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!(*v)->is_string()) return std::unexpected(type_error(command, key, **v, "a string"));
  return std::string_view((*v)->get_ref<const std::string&>());
}

std::expected<bool, std::string> bool_arg(const json& args, std::string_view command,
                                          std::string_view key) {
  auto v = find(args, command, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!(*v)->is_boolean()) return std::unexpected(type_error(command, key, **v, "a boolean"));
  return (*v)->get<bool>();
}

std::expected<std::optional<std::vector<std::string_view>>, std::string> strings_arg(
    const json& args, std::string_view command, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  // Differs from an empty array, which gives an empty vector.
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) return std::unexpected(type_error(command, key, *it, "a sequence"));
  std::vector<std::string_view> out;
  out.reserve(it->size());
  for (const json& v : *it) {
    // One element that is not a string fails the whole argument, and the error describes that
    // element, not the array.
    if (!v.is_string()) return std::unexpected(type_error(command, key, v, "a string"));
    out.emplace_back(v.get_ref<const std::string&>());
  }
  return out;
}

// Keeps every key but limits nesting: {"a":[1,2],"b":[1,[2]],"c":{"d":1}} becomes
// {"a":[1,2],"b":[],"c":{}}. An array with a container inside is emptied whole, not filtered.
json flat_args(const json& args) {
  json out = json::object();
  if (!args.is_object()) return out;
  for (const auto& [key, value] : args.items()) {
    if (value.is_array()) {
      const bool flat =
          std::none_of(value.begin(), value.end(), [](const json& v) { return v.is_structured(); });
      out[key] = flat ? value : json::array();
    } else if (value.is_object()) {
      out[key] = json::object();
    } else {
      out[key] = value;
    }
  }
  return out;
}

std::expected<std::optional<std::uint64_t>, std::string> count_arg(const json& args,
                                                                   std::string_view command,
                                                                   std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // Unsigned values were taken above, so those over the int64 range never reach this signed read.
  // A signed 7 passes; -1 and 7.0 fall through to the error.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::unexpected(type_error(command, key, *it, "a non-negative integer"));
}

}  // namespace plim::host
