// What the page tells the user when the notes are kept in memory only, because the database
// could neither be opened nor created.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace plim::host {

// The notice for the page when open_store kept the store in memory (in_memory_because, its
// reason): names the database's folder and why it cannot be used, the part of its path that is
// not a folder or may not be written, as found on the disk now, else the reason. Answers nothing
// for a store on disk (no reason).
std::optional<std::string> memory_store_notice(const std::optional<std::string>& in_memory_because,
                                               const std::filesystem::path& db_path);

}  // namespace plim::host
