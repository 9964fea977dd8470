// Files that sync engines and desktops put into any folder they look after.
#pragma once

#include <string_view>

namespace plim::exchange {

// Whether name is such a file (or folder): Syncthing's .stfolder, .stignore and .stversions,
// Resilio's .sync, Dropbox's .dropbox and .dropbox.attr, the Finder's .DS_Store and .localized,
// Windows' desktop.ini and Thumbs.db (those two in any case). It says nothing of whose folder it
// is: an export may go into a folder holding only these, and never touches them.
bool is_folder_marker(std::string_view name);

}  // namespace plim::exchange
