// plim-cli sync as a process: its one line of counts, its error texts and exit statuses.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "sync_fixture.hpp"

namespace plim::sync::test {
namespace {

// What one finished run left behind. status is the exit status, or -1 when the process did not end
// by exiting; out and err hold every byte written, so a test can compare whole texts down to the
// final newline.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Makes one shell word of s. Nothing is expanded between single quotes, so only a single quote
// itself needs care: it closes the word, adds an escaped quote and opens the word again, turning
// it's into 'it'\''s'. Without this the JSON payloads would lose their double quotes on the way
// through the shell.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the program through the shell and waits for it. Each run overwrites the same two files in
// tmp, so runs that share a TempDir must follow one another.
CliRun cli(const TempDir& tmp, const std::vector<std::string>& args) {
  std::string cmd = quoted(PLIM_CLI_PATH);
  for (const auto& a : args) cmd += " " + quoted(a);
  cmd += " >" + quoted((tmp / "out").string()) + " 2>" + quoted((tmp / "err").string());
  const int raw = std::system(cmd.c_str());
  const auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // std::system returns a wait status, not an exit status; WEXITSTATUS has a meaning only once
  // WIFEXITED holds.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(tmp / "out"), slurp(tmp / "err")};
}

TEST(CliSync, RoundsPrintTheirCounts) {
  TempDir tmp;
  fs::create_directories(tmp / "shared");
  const std::string a = (tmp / "a.db").string();
  const std::string b = (tmp / "b.db").string();
  ASSERT_EQ(cli(tmp, {"--db", a, "import_notes_json",
                      R"({"payload":"[{\"title\":\"one\"},{\"title\":\"two\"}]"})"})
                .status,
            0);
  const std::string shared = (tmp / "shared").string();
  struct Step {
    std::string db;
    std::string out;
  };
  // The order matters: a sends its two notes, b takes them, then one more round each shows that
  // nothing is left to do. In the last step b must not send back what it received.
  for (const auto& s : std::vector<Step>{
           {a, "{\"sent\":2,\"received\":0,\"conflicts\":0,\"merged\":0}\n"},
           {b, "{\"sent\":0,\"received\":2,\"conflicts\":0,\"merged\":0}\n"},
           {a, "{\"sent\":0,\"received\":0,\"conflicts\":0,\"merged\":0}\n"},
           {b, "{\"sent\":0,\"received\":0,\"conflicts\":0,\"merged\":0}\n"},
       }) {
    const CliRun r = cli(tmp, {"--db", s.db, "sync", shared});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, "");
  }
  // Sorted by id because JSON arrays compare element by element, and the order of the listing is
  // not what is tested here.
  const auto by_id = [&](const std::string& db) {
    auto notes = nlohmann::json::parse(cli(tmp, {"--db", db, "list_notes"}).out);
    std::sort(notes.begin(), notes.end(),
              [](const auto& x, const auto& y) { return x["id"] < y["id"]; });
    return notes;
  };
  EXPECT_EQ(by_id(b), by_id(a));
}

// What a round skipped goes to standard error, one line each; the round itself worked: status 0.
TEST(CliSync, SkippedPartsGoToStandardError) {
  TempDir tmp;
  const fs::path devices = tmp / "shared" / "plim-sync" / "devices";
  fs::create_directories(devices / std::string(32, 'd'));
  fs::create_directories(devices / "stray");
  // Opening a pipe for reading waits for a writer, and none ever comes, so a round that opened
  // this one instead of skipping it would hang the test.
  ASSERT_EQ(::mkfifo((devices / std::string(32, 'd') / "1.seg").c_str(), 0600), 0);
  const std::string db = (tmp / "a.db").string();
  const CliRun r = cli(tmp, {"--db", db, "sync", (tmp / "shared").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"sent\":0"), std::string::npos) << r.out;
  // Compared whole, so the order counts too: the stray folder is reported before the pipe,
  // although its name sorts after the d's.
  EXPECT_EQ(r.err,
            "plim-sync/devices/stray: skipped (not a device folder name)\n"
            "plim-sync/devices/" +
                std::string(32, 'd') + "/1.seg: skipped (a named pipe, not a regular file)\n");
}

TEST(CliSync, ErrorsAndTheirStatuses) {
  TempDir tmp;
  fs::create_directories(tmp / "enc");
  fs::create_directories(tmp / "plain");
  make_cheap_encrypted_folder(tmp / "enc", "right one");
  // Only the first line is the passphrase; taking in the second one would make the right file
  // fail.
  std::ofstream(tmp / "right") << "right one\nsecond line ignored\n";
  std::ofstream(tmp / "wrong") << "wrong one\n";
  const std::string db = (tmp / "a.db").string();
  ASSERT_EQ(cli(tmp, {"--db", db, "create_note"}).status, 0);
  const std::string enc = (tmp / "enc").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    // Empty means the text is not compared; a failing case must still print something.
    std::string err;
  };
  // The cases share one store and one folder, so their order matters. Status 1 is a round that
  // failed, 2 a command line that was not accepted. The last case gives no passphrase, as the
  // first does, yet works because the round before it succeeded with one.
  const std::vector<Case> cases = {
      {{"--db", db, "sync", enc}, 1, "", "sync folder is encrypted: a passphrase is needed\n"},
      {{"--db", db, "sync", enc, "--passphrase-file", (tmp / "wrong").string()},
       1,
       "",
       "wrong passphrase for the sync folder\n"},
      {{"--db", db, "sync", (tmp / "none").string()},
       1,
       "",
       "sync folder does not exist: " + (tmp / "none").string() + "\n"},
      {{"--db", db, "sync", enc, "--passphrase-file", (tmp / "nofile").string()}, 1, "", ""},
      {{"--db", db, "sync"}, 2, "", ""},
      {{"--db", db, "sync", enc, "extra"}, 2, "", ""},
      {{"--db", db, "sync", "--passphrase-file=" + (tmp / "right").string(), enc},
       0,
       "{\"sent\":1,\"received\":0,\"conflicts\":0,\"merged\":0}\n",
       ""},
      {{"--db", db, "sync", enc},
       0,
       "{\"sent\":0,\"received\":0,\"conflicts\":0,\"merged\":0}\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const CliRun r = cli(tmp, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    // This check holds only while the failing cases stand before the first one that succeeds and
    // sends its note.
    if (c.status != 0) {
      EXPECT_NE(r.err, "");
      // A failed round wrote nothing into the folder.
      EXPECT_FALSE(fs::exists(tmp / "enc" / "plim-sync" / "devices"));
    }
  }
}

// A folder emptied since the last round is refused; sync --stop forgets it and the next round
// takes it as it is now, sending every note again.
TEST(CliSync, StopForgetsARefusedFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "shared");
  const std::string db = (tmp / "a.db").string();
  const std::string shared = (tmp / "shared").string();
  ASSERT_EQ(cli(tmp, {"--db", db, "create_note"}).status, 0);
  ASSERT_EQ(cli(tmp, {"--db", db, "create_note"}).status, 0);
  ASSERT_EQ(cli(tmp, {"--db", db, "sync", shared}).status, 0);
  // The shared folder itself stays, so the refusal is about what is missing inside it, not about a
  // folder that does not exist.
  fs::remove_all(tmp / "shared" / "plim-sync");

  const CliRun refused = cli(tmp, {"--db", db, "sync", shared});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with(kSyncRootMissing)) << refused.err;
  // The refused round must not set the folder up anew.
  EXPECT_FALSE(fs::exists(tmp / "shared" / "plim-sync"));
  // --stop takes no folder, so naming one is a usage error.
  EXPECT_EQ(cli(tmp, {"--db", db, "sync", "--stop", shared}).status, 2);
  const CliRun stopped = cli(tmp, {"--db", db, "sync", "--stop"});
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "{\"stopped\":true}\n");
  const CliRun again = cli(tmp, {"--db", db, "sync", shared});
  EXPECT_EQ(again.status, 0) << again.err;
  // Both notes had already gone out in the first round; sending them again shows that the store
  // forgot it.
  EXPECT_EQ(again.out, "{\"sent\":2,\"received\":0,\"conflicts\":0,\"merged\":0}\n");
}

// Another store deletes 25 of the 30 notes: sync holds that back with status 3 and one sentence
// on standard error, changing nothing here and reading the same segments again next time, until
// --allow-deletions applies it.
TEST(CliSync, MassDeletionIsHeldUntilAllowed) {
  TempDir tmp;
  fs::create_directories(tmp / "shared");
  const fs::path a = tmp / "a.db";
  const fs::path b = tmp / "b.db";
  const std::string shared = (tmp / "shared").string();
  std::vector<std::string> ids;
  {
    // The block closes both stores before the program opens a.db. Store b must take all 30 notes
    // first, so that its deletions concern notes that a holds.
    store::Db da = open_store(a);
    for (int i = 0; i < 30; ++i) ids.push_back(note_with(da, "note " + std::to_string(i), "text"));
    round_ok(da, shared);
    store::Db db = open_store(b);
    round_ok(db, shared);
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(db.delete_note(ids[i]).value());
    EXPECT_EQ(round_ok(db, shared).sent, 25);
  }
  const std::string before = [&] {
    store::Db da = open_store(a);
    return notes_by_id(da);
  }();
  const std::string held =
      "Another computer removed 25 notes, more than half of those here, so nothing it changed "
      "was applied; run sync again with --allow-deletions to remove them here too.\n";
  // The second pass shows that the first did not count the held segments as read: had it done so,
  // this round would find nothing to hold and exit with 0.
  for (int twice = 0; twice < 2; ++twice) {
    const CliRun r = cli(tmp, {"--db", a.string(), "sync", shared});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, held);
    // The counts are still printed with status 3.
    EXPECT_EQ(nlohmann::json::parse(r.out)["received"], 0);
    store::Db da = open_store(a);
    EXPECT_EQ(notes_by_id(da), before);
  }
  const CliRun allowed = cli(tmp, {"--db", a.string(), "sync", shared, "--allow-deletions"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(allowed.err, "");
  // Deletions count as received: 25 of them, leaving 30 - 25 = 5 notes.
  EXPECT_EQ(nlohmann::json::parse(allowed.out)["received"], 25);
  // Run without the flag again: once applied, the deletions are no longer held back.
  const CliRun after = cli(tmp, {"--db", a.string(), "sync", shared});
  EXPECT_EQ(after.status, 0) << after.err;
  store::Db da = open_store(a);
  store::Db db = open_store(b);
  EXPECT_EQ(da.list().value().size(), 5u);
  EXPECT_EQ(notes_by_id(da), notes_by_id(db));
}

}  // namespace
}  // namespace plim::sync::test
