// Command-line parsing for plim-cli.
#include "cli/options.hpp"

#include <cstddef>

#include "host/command_table.hpp"

namespace plim::cli {

namespace {

// The commands plim-cli runs through the dispatcher: those that need no window.
std::string command_names() {
  // Built from the registry on each call, so a command added there with Needs::store appears in
  // the help without an edit here.
  std::string names;
  std::string line = "COMMAND is one of";
  for (const host::Command& c : host::commands()) {
    if (c.needs != host::Needs::store) continue;
    const std::string word = " " + std::string(c.name) + ",";
    // Wraps before a word that would take the line past 90 characters: " get_note," has 10, so it
    // still fits on a line of 80 but starts a new one after 81. The word is appended right after a
    // clear, so the last line is not left empty.
    if (line.size() + word.size() > 90) {
      names += line + "\n";
      line.clear();
    }
    line += word;
  }
  // Each word brings its own comma; the last one becomes the semicolon that leads into the text of
  // kTail.
  line.back() = ';';
  return names + line + "\n";
}

// Ends in a line break because usage() puts the command list directly after it.
constexpr char kHead[] =
    "Usage: plim-cli [--db PATH] COMMAND [ARGS_JSON]\n"
    "       plim-cli [--db PATH] export [FILE]\n"
    "       plim-cli [--db PATH] import FILE|FOLDER\n"
    "       plim-cli [--db PATH] export-markdown FOLDER\n"
    "       plim-cli [--db PATH] backup [FILE]\n"
    "       plim-cli [--db PATH] restore FILE\n"
    "       plim-cli [--db PATH] sync FOLDER [--passphrase-file FILE] [--allow-deletions]\n"
    "       plim-cli [--db PATH] sync --stop\n"
    "\n"
    "Runs one note command on the notes database and prints its answer as compact JSON.\n";

// Describes behaviour that lives elsewhere: the JSON keys and exit statuses come from
// cli/main.cpp. Keep the two in step when either changes.
constexpr char kTail[] =
    "ARGS_JSON is a JSON object of its arguments (default {}), e.g.\n"
    "plim-cli get_note '{\"id\":\"...\"}'.\n"
    "export writes the export document to FILE (replaced atomically) or to standard output;\n"
    "import reads a document from FILE and prints the number of notes added. '-' is standard\n"
    "input or output. Given a FOLDER, import reads every .md, .markdown and .txt file below it\n"
    "(YAML front matter, else the first '# ' heading or the file name as title; the names of\n"
    "the folders a file sits in become its tags), all of them or none, and names each file it\n"
    "skipped on standard error with the reason. A file whose front matter names by its id a\n"
    "note of the database edits that note (its count goes to standard error). FILE or FOLDER may "
    "also be a Google Keep\n"
    "Takeout (.zip or folder), a Simplenote notes.json or a decrypted Standard Notes backup,\n"
    "told apart by what they hold; notes trashed there go to the Trash.\n"
    "export-markdown writes every note that is not in the Trash to FOLDER as <title>.md with\n"
    "YAML front matter, and prints {\"written\":N,\"renamed\":R,\"unchanged\":U,\"removed\":D}.\n"
    "FOLDER must be empty (or missing) or hold an earlier export of this store, which is brought\n"
    "up to date: only the files that export wrote are rewritten, renamed or removed, and only\n"
    "while they hold what it wrote; one changed since is left as it is, named on standard error,\n"
    "and its note written beside it under another name.\n"
    "backup makes a checked copy of the database in the backups folder beside it (older ones\n"
    "are pruned: the last 7 days, 4 weeks) or in FILE, and prints its path. restore replaces the\n"
    "database with the backup FILE after checking it, first backing the database up itself, and\n"
    "prints the number of notes it now holds.\n"
    "sync runs one round through FOLDER, a folder that a sync engine replicates between\n"
    "machines: sends this database's changes, applies the other machines' and prints\n"
    "{\"sent\":N,\"received\":M,\"conflicts\":K,\"merged\":L}; what it skipped in the folder goes\n"
    "to standard error, a line each. The first round on a new folder encrypts it when\n"
    "--passphrase-file is given (the file's first line is the passphrase); later rounds use\n"
    "the key kept in the database. A folder whose plim-sync/ or format.json vanished or changed\n"
    "since the last round is refused until sync --stop forgets it (the notes stay) and a round\n"
    "takes it as it is now. When the other machines' changes would remove more than\n"
    "half of the notes in the database, and at least 20 of them, none of their changes is\n"
    "applied (this database's own are still sent) and the exit status is 3;\n"
    "--allow-deletions applies them.\n"
    "\n"
    "Options:\n"
    "  --db PATH   the database file (default: the program's own database); :memory: for a\n"
    "              private in-memory database. A file that fails to open is reported, never\n"
    "              moved or repaired.\n"
    "  --help      show this text\n"
    "\n"
    "Exit status: 0 success, 1 the command was rejected (error text on standard error),\n"
    "2 usage error, 3 sync held back other machines' deletions (see sync).\n";

}  // namespace

std::string usage() { return kHead + command_names() + kTail; }

// Works in two stages: options before the command are read until the first word that is not one,
// then the rest is read by the rules of that command. The first problem found is returned. Command
// names are not checked against the registry here, but whatever a command cannot do without, such
// as a FOLDER or FILE, is guaranteed in the returned Options.
std::variant<Options, ShowHelp, UsageError> parse_options(const std::vector<std::string>& argv) {
  Options o;
  std::size_t i = 0;
  for (; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Takes effect as soon as it is reached: "--help --bogus" shows the help, while "--bogus
    // --help" is a usage error.
    if (a == "--help" || a == "-h") return ShowHelp{};
    if (a == "--db") {
      if (i + 1 >= argv.size()) return UsageError{"option --db needs a PATH"};
      // Takes the next word whatever it looks like, and steps over it so that it is not read as
      // the command. A repeated --db replaces the earlier one.
      o.db = argv[++i];
    } else if (a.starts_with("--db=")) {
      o.db = a.substr(5);
    } else if (a == "--") {
      // Steps past the marker itself, so that the next word is the command even if it starts with
      // a dash.
      ++i;
      // The size test lets a lone "-" through as a word instead of an option.
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError{"unknown option " + a};
    } else {
      break;
    }
  }
  // Reached with i on the command, or at the end when there were only options.
  if (i >= argv.size()) return UsageError{"no command given"};
  o.command = argv[i++];
  // From here i is the index of the first argument after the command and rest is how many there
  // are. For "--db x.db get_note {}" the loop stops at 2, i becomes 3 and rest is 4 - 3 = 1.
  const std::size_t rest = argv.size() - i;

  if (o.command == "sync") {
    // Options and FOLDER may come in either order, so "sync DIR --allow-deletions" and "sync
    // --allow-deletions DIR" give the same result.
    for (; i < argv.size(); ++i) {
      const std::string& a = argv[i];
      if (a == "--passphrase-file") {
        if (i + 1 >= argv.size()) return UsageError{"option --passphrase-file needs a FILE"};
        o.passphrase_file = argv[++i];
      } else if (a.starts_with("--passphrase-file=")) {
        // 18 is the length of "--passphrase-file=", the equals sign included.
        o.passphrase_file = a.substr(18);
      } else if (a == "--allow-deletions") {
        o.allow_deletions = true;
      } else if (a == "--stop") {
        o.stop_sync = true;
      } else if (o.folder) {
        return UsageError{"too many arguments for sync"};
      } else {
        o.folder = a;
      }
    }
    // Tested after the loop, so that "--stop DIR" and "DIR --stop" are refused alike.
    if (o.stop_sync) {
      if (o.folder || o.passphrase_file || o.allow_deletions) {
        return UsageError{"sync --stop takes no other arguments"};
      }
      return o;
    }
    // run_sync dereferences the folder without a check and depends on this line.
    if (!o.folder) return UsageError{"sync needs a FOLDER"};
    return o;
  }
  if (o.command == "export-markdown") {
    // Exactly one argument, so the folder is set whenever this command is returned.
    if (rest != 1) return UsageError{"export-markdown needs one FOLDER"};
    o.folder = argv[i];
    return o;
  }
  if (o.command == "export" || o.command == "import" || o.command == "backup" ||
      o.command == "restore") {
    if (rest > 1) return UsageError{"too many arguments for " + o.command};
    // A "-" is stored like any other name; its meaning as standard input or output is settled in
    // cli/main.cpp.
    if (rest == 1) o.file = argv[i];
    // FILE is optional for export and backup only. The import and restore code dereferences it
    // unchecked.
    if ((o.command == "import" || o.command == "restore") && !o.file) {
      return UsageError{o.command + " needs a FILE"};
    }
    return o;
  }
  if (rest > 1) return UsageError{"too many arguments"};
  if (rest == 1) {
    // With exceptions off, malformed text yields a discarded value, which is not an object. The
    // one test below therefore refuses both "{" and a valid "[1]". Without an argument, o.args
    // keeps its default.
    o.args = nlohmann::json::parse(argv[i], nullptr, /*allow_exceptions=*/false);
    if (!o.args.is_object()) return UsageError{"ARGS_JSON must be a JSON object"};
  }
  return o;
}

}  // namespace plim::cli
