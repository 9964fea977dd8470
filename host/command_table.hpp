// The registry: every command the page, the menu and plim-cli can send, one row each.
#pragma once

#include <span>
#include <string_view>

#include "host/command.hpp"

namespace plim::host {

// Every command, in no particular order. Adding a command is one row here and its handler.
std::span<const Command> commands();

// The row named name in table, or null.
const Command* find_command(std::span<const Command> table, std::string_view name);

}  // namespace plim::host
