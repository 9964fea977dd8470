// plim-cli's command line: [--db PATH] COMMAND [ARGS_JSON], export [FILE], import FILE|FOLDER,
// export-markdown FOLDER, backup [FILE], restore FILE, sync FOLDER [--passphrase-file FILE]
// [--allow-deletions], sync --stop.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace plim::cli {

// The help text; its list of commands is the registry's commands that need no window.
std::string usage();

struct Options {
  std::optional<std::string> db;  // --db; absent means the program's default path
  std::string command;  // a dispatcher command, "export", "import", "export-markdown", "backup"
                        // or "restore"
  nlohmann::json args = nlohmann::json::object();  // ARGS_JSON for dispatcher commands
  std::optional<std::string> file;    // FILE of export/import/backup/restore; "-" is stdin/stdout
  std::optional<std::string> folder;  // FOLDER of sync and export-markdown
  std::optional<std::string> passphrase_file;  // --passphrase-file of sync
  bool allow_deletions = false;                // --allow-deletions of sync
  bool stop_sync = false;                      // sync --stop: forget the folder, no round
};

struct ShowHelp {};
struct UsageError {
  std::string message;
};

// Parses argv without the program name. Never throws.
std::variant<Options, ShowHelp, UsageError> parse_options(const std::vector<std::string>& argv);

}  // namespace plim::cli
