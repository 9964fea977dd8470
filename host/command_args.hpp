// Reading a command's arguments from the JSON object the page sends, with the shell's wording for
// a missing key or a value of the wrong JSON type.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plim::host {

// args need not be an object: anything else reads as an object without keys. The answers borrow
// from args. Errors: "command <cmd> missing required key <key>", or for a wrong type
// "invalid args `<key>` for command `<cmd>`: invalid type: <what was sent>, expected <what>".
std::expected<std::string_view, std::string> string_arg(const nlohmann::json& args,
                                                        std::string_view command,
                                                        std::string_view key);
// An optional count: absent or null answers nullopt; otherwise a non-negative integer.
std::expected<std::optional<std::uint64_t>, std::string> count_arg(const nlohmann::json& args,
                                                                   std::string_view command,
                                                                   std::string_view key);
// An optional list of strings: absent or null answers nullopt; otherwise an array of strings
// (the error names the kind of value sent, or of the first element that is not a string).
std::expected<std::optional<std::vector<std::string_view>>, std::string> strings_arg(
    const nlohmann::json& args, std::string_view command, std::string_view key);
std::expected<bool, std::string> bool_arg(const nlohmann::json& args, std::string_view command,
                                          std::string_view key);

// A copy of args that reads the same through the functions above, made without recursion: its
// arrays of plain values as they are, arrays holding arrays or objects and its objects emptied
// (no argument is one, and their type error names their kind alone); anything but an object
// becomes an empty object. For handing a call's arguments to another thread: copying a deeply
// nested value as it is would exhaust the stack.
nlohmann::json flat_args(const nlohmann::json& args);

}  // namespace plim::host
