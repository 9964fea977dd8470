// What the page tells the user when the notes are kept in memory only, because the database
// could neither be opened nor created.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plim::host {

// Reads the start-up log of open_store: when it holds the line
//   "[plim] recreate failed (<error>); falling back to in-memory database"
// answers the notice for the page, naming the database's folder and why it cannot be used: the
// part of its path that is not a folder or may not be written, as found on the disk now, else
// <error>. Otherwise (the store is on disk) answers nothing.
std::optional<std::string> memory_store_notice(std::string_view startup_log,
                                               const std::filesystem::path& db_path);

}  // namespace plim::host
