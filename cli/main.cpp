// plim-cli: runs one note command through the host's dispatcher and prints its answer.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backup/folder.hpp"
#include "base/data_folder.hpp"
#include "base/file_at.hpp"
#include "cli/options.hpp"
#include "exchange/import_limits.hpp"
#include "exchange/import_path.hpp"
#include "exchange/markdown_export.hpp"
#include "host/dispatcher.hpp"
#include "host/file_io.hpp"
#include "host/utf8.hpp"
#include "store/clock.hpp"
#include "store/db.hpp"
#include "sync/folder_setup.hpp"
#include "sync/round.hpp"

namespace {

using plim::host::Answer;

// Runs one command against one notes store and turns its outcome into an exit status. main parses
// the arguments and hands the options to run, which opens the store and then picks a path: backup,
// restore, sync, export, export-markdown and import from a path call their modules directly, and
// other commands go through the dispatcher by way of call. Results go to standard output; errors
// and side remarks go to standard error, so a script can read the former alone. The handlers
// dereference o.folder and o.file without a check, relying on parse_options to have refused
// command lines that lack them.
constexpr int kOk = 0;
constexpr int kRejected = 1;
// These numbers are also spelled out under "Exit status" in the usage text of cli/options.cpp, so
// a change here needs one there.
constexpr int kUsage = 2;
constexpr int kDeletionsHeld = 3;  // sync applied nothing: it would remove most notes here

// Returns the status as well as printing, so that a caller can end with "return reject(...)".
int reject(const std::string& text) {
  std::cerr << text << '\n';
  return kRejected;
}

// The program's own notes file, used when --db names none.
std::filesystem::path default_db_path() {
  return plim::base::data_folder() / plim::base::kStoreFileName;
}

// Opens the store without any recovery: a file that fails to open is only reported.
plim::store::Result<plim::store::Db> open_db(const std::optional<std::string>& db) {
  // Only this exact text selects the in-memory store; any other value is taken as a file path.
  if (db && *db == ":memory:") return plim::store::Db::open_in_memory();
  if (db) return plim::store::Db::open(std::filesystem::path(*db));
  // Done for the default location only; the folder of a file given with --db is left as it is.
  plim::base::make_folder_private(plim::base::data_folder());
  return plim::store::Db::open(default_db_path());
}

// Runs one dispatcher command; unknown names answer the shell's "not found" rejection.
Answer call(plim::host::Dispatcher& d, const std::string& name, const nlohmann::json& args) {
  std::optional<Answer> answer;
  // The callback writes to a local by reference and the result is dereferenced below, so this
  // works only with a dispatcher that calls back before dispatch returns. A command that answered
  // later would leave answer empty here.
  if (!d.dispatch(name, args, [&](Answer a) { answer = std::move(a); })) {
    return std::unexpected(plim::host::not_found_text(name));
  }
  return std::move(*answer);
}

// Size is settled before encoding: input over the limit is refused without its text being
// examined, and only text that passes the UTF-8 check is returned.
std::expected<std::string, std::string> read_stdin_utf8() {
  // Bounded as a document read from a file is: a pipe may never end.
  auto text =
      plim::base::read_at_most(STDIN_FILENO, plim::exchange::kMaxDocumentBytes, "standard input");
  if (!text) {
    // EFBIG marks input over the limit, which gets a message naming that limit; other read errors
    // carry their own reason.
    if (text.error().code == EFBIG) {
      return std::unexpected("standard input: larger than " +
                             plim::exchange::mib_text(plim::exchange::kMaxDocumentBytes) +
                             ", the most a JSON document this program imports may be");
    }
    return std::unexpected("failed to read standard input: " + text.error().reason());
  }
  if (!plim::host::is_valid_utf8(*text)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

// backup [FILE] and restore FILE, on the store file (never an in-memory store).
int run_backup(const plim::cli::Options& o, plim::store::Db& db) {
  namespace backup = plim::backup;
  // Both commands work on the store by its file path, which an in-memory store lacks.
  if (o.db && *o.db == ":memory:") return reject("an in-memory database has no backups");
  // Must make the same choice as open_db, or the backup would be of another file than the one
  // opened.
  const std::filesystem::path path = o.db ? std::filesystem::path(*o.db) : default_db_path();
  const std::filesystem::path folder = backup::backup_folder_for(path);
  if (o.command == "backup") {
    // With a FILE the copy goes there and the backups folder is not used; without one, the path of
    // the copy made in that folder is printed.
    if (o.file) {
      if (auto done = backup::backup_to_file(path, *o.file); !done) {
        return reject(done.error().message);
      }
      std::cout << *o.file << '\n';
      return kOk;
    }
    auto made = backup::make_backup(path, folder, plim::store::now_ms());
    if (!made) return reject(made.error().message);
    std::cout << made->path.string() << '\n';
    return kOk;
  }
  // Takes the open store as well as its path, since the file behind db is what gets replaced.
  // parse_options has made sure that FILE is present.
  auto notes = backup::restore_backup(db, path, folder, *o.file, plim::store::now_ms());
  if (!notes) return reject(notes.error().message);
  std::cout << *notes << '\n';
  return kOk;
}

// The passphrase file's first line, without its line break.
std::expected<std::string, std::string> read_passphrase(const std::string& path) {
  auto text = plim::host::read_utf8_file(path);
  if (!text) return std::unexpected(text.error());
  // Without a line break find gives npos, and substr then takes the whole text.
  std::string line = text->substr(0, text->find('\n'));
  // Comes before the empty check so that a file with CRLF line ends works: "abc\r\n" gives "abc",
  // and a first line of only "\r\n" counts as empty. Other spaces are kept as part of the
  // passphrase.
  if (line.ends_with('\r')) line.pop_back();
  if (line.empty()) return std::unexpected("the passphrase file's first line is empty: " + path);
  return line;
}

int run_sync(plim::store::Db& db, const plim::cli::Options& o) {
  // Handled first because o.folder is unset with --stop, and the round below dereferences it.
  if (o.stop_sync) {
    if (auto r = plim::sync::stop_syncing(db); !r) return reject(r.error().message);
    std::cout << "{\"stopped\":true}\n";
    return kOk;
  }
  std::optional<std::string> passphrase;
  if (o.passphrase_file) {
    auto p = read_passphrase(*o.passphrase_file);
    if (!p) return reject(p.error());
    passphrase = std::move(*p);
  }
  plim::sync::RoundOptions options;
  // Without the flag the options keep their default for mass deletions, and a withheld count can
  // come back below.
  if (o.allow_deletions) options.mass_deletion = plim::sync::MassDeletion::kApply;
  auto counts = plim::sync::run_round_with(db, *o.folder, passphrase, options);
  if (!counts) return reject(counts.error().message);
  // Skipped items do not fail the round; they are named on standard error and the counts still
  // follow.
  for (const auto& line : counts->skipped) std::cerr << line << '\n';
  std::cout << "{\"sent\":" << counts->sent << ",\"received\":" << counts->received
            << ",\"conflicts\":" << counts->conflicts << ",\"merged\":" << counts->merged << "}\n";
  // Checked after the counts are printed, because the round itself succeeded and this store's own
  // changes may have been sent. The separate status lets a script tell this case from a rejection.
  if (counts->withheld > 0) {
    std::cerr << "Another computer removed " << counts->withheld
              << " notes, more than half of those here, so nothing it changed was applied; run "
                 "sync again with --allow-deletions to remove them here too.\n";
    return kDeletionsHeld;
  }
  return kOk;
}

// Opens the store before looking at the command, so a file that fails to open ends even a restore
// here. The commands with handling of their own are tested first, each returning, and what is left
// reaches the generic call at the end.
int run(const plim::cli::Options& o) {
  auto db = open_db(o.db);
  if (!db) return reject(db.error().message);
  auto state = std::make_shared<plim::host::AppState>(
      plim::host::AppState{std::make_shared<plim::store::Db>(std::move(*db))});
  // The registry's commands that need no window; the rest are unknown here.
  plim::host::Dispatcher dispatcher(plim::host::Services::of(state->db));
  if (o.command == "backup" || o.command == "restore") return run_backup(o, *state->db);
  if (o.command == "sync") return run_sync(*state->db, o);
  if (o.command == "export") {
    // The document itself, not the command's answer (the document as one JSON string).
    auto doc = state->db->export_json();
    if (!doc) return reject(doc.error().message);
    const std::string& text = *doc;
    // On standard output the document gets a closing line break; in a file it is written exactly
    // as exported.
    if (!o.file || *o.file == "-") {
      std::cout << text << '\n';
    } else if (auto written = plim::host::write_file_atomically(*o.file, text); !written) {
      return reject(written.error());
    }
    return kOk;
  }
  if (o.command == "export-markdown") {
    auto counts = plim::exchange::export_markdown_folder(*state->db, *o.folder);
    if (!counts) return reject(counts.error().message);
    // Files left alone are not a failure: they are named on standard error and the status stays 0.
    for (const std::string& name : counts->kept) {
      std::cerr << "left as it was (changed since the last export): "
                << plim::host::replace_invalid_utf8(name) << '\n';
    }
    std::cout << "{\"written\":" << counts->written << ",\"renamed\":" << counts->renamed
              << ",\"unchanged\":" << counts->unchanged << ",\"removed\":" << counts->removed
              << "}\n";
    return kOk;
  }
  // "-" is kept out of this branch because import_path works on a path, while standard input has
  // to be read as a stream.
  if (o.command == "import" && *o.file != "-") {
    // Any kind of input the program reads; like the document's import, no backup is taken here.
    auto done = plim::exchange::import_path(*state->db, *o.file);
    if (!done) return reject(done.error().message);
    for (const auto& s : done->skipped) {
      std::cerr << "skipped " << plim::host::replace_invalid_utf8(s.path.native()) << ": "
                << s.reason << '\n';
    }
    if (done->attachments > 0) {
      std::cerr << done->attachments << (done->attachments == 1 ? " attachment" : " attachments")
                << " not kept, each left as a line \"[attachment: <file name>]\"\n";
    }
    if (done->updated > 0) {
      std::cerr << "updated " << done->updated << (done->updated == 1 ? " note" : " notes")
                << " of the store from the files that carry their id\n";
    }
    // Only added notes are counted on standard output: an import that adds 3 and edits 2 prints 3
    // here and reports the 2 on standard error.
    std::cout << done->added << '\n';
    return kOk;
  }
  if (o.command == "import") {
    auto text = *o.file == "-" ? read_stdin_utf8() : plim::host::read_utf8_file(*o.file);
    if (!text) return reject(text.error());
    // The whole document travels as one string argument, and the command's answer, the count, is
    // printed as it comes.
    auto count = call(dispatcher, "import_notes_json", {{"payload", std::move(*text)}});
    if (!count) return reject(count.error());
    std::cout << *count << '\n';
    return kOk;
  }
  // The command name has not been checked until now; one the dispatcher does not know comes back
  // from call as an error and gives status 1, not the usage status.
  auto answer = call(dispatcher, o.command, o.args);
  if (!answer) return reject(answer.error());
  std::cout << *answer << '\n';
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Skips argv[0], so the parser sees only the arguments.
    const auto parsed = plim::cli::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (std::holds_alternative<plim::cli::ShowHelp>(parsed)) {
      std::cout << plim::cli::usage();
      return kOk;
    }
    if (const auto* err = std::get_if<plim::cli::UsageError>(&parsed)) {
      std::cerr << "plim-cli: " << err->message << "\n\n" << plim::cli::usage();
      return kUsage;
    }
    // The two other alternatives have returned above, so the variant holds Options here.
    const int status = run(std::get<plim::cli::Options>(parsed));
    // Output may still sit in the buffer, and a full disk or closed pipe shows only when it is
    // written. Flushing before the test lets such a failure turn the status into 1, whatever run
    // returned.
    std::cout.flush();
    if (!std::cout) return reject("failed to write standard output");
    return status;
  } catch (const std::exception& e) {
    // Exceptions thrown by the libraries, such as those of std::filesystem, end as an ordinary
    // rejection instead of terminating the program.
    return reject(e.what());
  }
}
