// Where the program keeps its files for this user.
#pragma once

#include <filesystem>

namespace plim::base {

// The notes file's name inside data_folder().
inline constexpr const char* kStoreFileName = "plim.db";

// The per-user data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share (on macOS $HOME/Library/Application Support), else "." when HOME is unset or
// empty. Reads the environment at each call; creates nothing, never fails.
std::filesystem::path user_data_folder();

// The program's own folder: user_data_folder() / kDataFolderName (identity.hpp).
std::filesystem::path data_folder();

// Takes group's and others' rights away from folder when it is a real folder (not a link) that
// this user owns: the program's folder holds personal text, and an older version made it with
// the umask's rights. Creates nothing and changes nothing else; answers false only when a
// needed change failed (errno set), true otherwise (nothing there is nothing to do).
bool make_folder_private(const std::filesystem::path& folder);

}  // namespace plim::base
