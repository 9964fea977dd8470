// plim-cli as a process: what it prints, where, and with which exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/clock.hpp"
#include "store/db.hpp"
#include "temp_dir.hpp"
#include "zip_writer.hpp"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Runs the built program through a shell, a new process for each command, and checks its standard
// output, standard error and exit status. run_cli puts the input in a file, redirects the three
// streams and answers what came back as a CliRun. State passes from one run to the next only on
// disk, chiefly through the file named by --db, so a run on :memory: starts empty and leaves
// nothing behind. An answered command exits with 0, a refused one with 1 and wrong usage with 2.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Inside single quotes the shell expands nothing, so only the single quote itself needs work: it
// closes the string, adds an escaped quote and opens the string again. The text it's becomes
// 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs plim-cli with args, feeding input on standard input.
CliRun run_cli(const std::vector<std::string>& args, const std::string& input = "") {
  // The folder has to outlive the command and both reads at the end. The returned value is built
  // before io is destroyed.
  plim::testing::TempDir io;
  plim::testing::write_bytes(io / "in", input);
  std::string cmd = quoted(PLIM_CLI_PATH);
  for (const auto& a : args) cmd += " " + quoted(a);
  // Standard input comes from a file even when input is empty, so a command that reads it meets
  // end of file instead of waiting on a terminal.
  cmd += " <" + quoted((io / "in").string()) + " >" + quoted((io / "out").string()) + " 2>" +
         quoted((io / "err").string());
  // system answers a wait status, not an exit code; on Linux an exit with 1 arrives as 256. The
  // macros below unpack it.
  const int raw = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(raw)) << "killed: " << cmd.substr(0, 200);
  // An exit status lies between 0 and 255, so -1 cannot match an expected one.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, plim::testing::read_bytes(io / "out"),
          plim::testing::read_bytes(io / "err")};
}

TEST(PlimCli, AnswersAndRejections) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Each row has its own empty store, so the rows cannot influence each other and the id "none" is
  // sure to be missing. Reading a missing note answers null with status 0, while duplicating one
  // is an error. Command names are case-sensitive, as List_notes shows.
  const std::vector<Case> cases = {
      {{"--db", ":memory:", "list_notes"}, 0, "[]\n", ""},
      {{"--db", ":memory:", "list_notes", "{}"}, 0, "[]\n", ""},
      {{"--db=:memory:", "get_note", R"({"id":"none","other":1})"}, 0, "null\n", ""},
      {{"--db", ":memory:", "import_notes_json", R"({"payload":"[{\"title\":\"a\"}]"})"},
       0,
       "1\n",
       ""},
      {{"--db", ":memory:", "search_notes", R"({"query":"x"})"}, 0, "[]\n", ""},
      {{"--db", ":memory:", "get_note"}, 1, "", "command get_note missing required key id\n"},
      {{"--db", ":memory:", "duplicate_note", R"({"id":"none"})"},
       1,
       "",
       "Query returned no rows\n"},
      {{"--db", ":memory:", "update_note", R"({"id":"x","title":"","body":"","pinned":"true"})"},
       1,
       "",
       "invalid args `pinned` for command `update_note`: invalid type: string \"true\", expected "
       "a boolean\n"},
      {{"--db", ":memory:", "List_notes"}, 1, "", "Command List_notes not found\n"},
      {{"--db", ":memory:", "export_notes_to_file"},
       1,
       "",
       "Command export_notes_to_file not found\n"},
      {{"--db", ":memory:", "import_notes_from_file"},
       1,
       "",
       "Command import_notes_from_file not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.args).dump());
    const CliRun r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status);
    // Both streams are compared whole, so a success must leave standard error empty and a failure
    // must leave standard output empty.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(PlimCli, UsageErrorsAndHelp) {
  // Help that was asked for is an answer: it goes to standard output with status 0. The same usage
  // text after a mistake goes to standard error.
  const CliRun help = run_cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: plim-cli [--db PATH] COMMAND [ARGS_JSON]\n"));
  EXPECT_EQ(help.err, "");

  // Arguments that are not a JSON object count as wrong usage, whether they are an array, a string
  // or broken JSON. A well-formed object with a bad value inside gets as far as the command and
  // gives status 1 instead, like the "pinned" row in the test above.
  const std::vector<std::vector<std::string>> usage_errors = {
      {},
      {"--db", ":memory:"},
      {"--db"},
      {"--verbose", "list_notes"},
      {"--db", ":memory:", "list_notes", "[1]"},
      {"--db", ":memory:", "list_notes", "\"text\""},
      {"--db", ":memory:", "list_notes", "{not json"},
      {"--db", ":memory:", "list_notes", "{}", "extra"},
      {"--db", ":memory:", "import"},
      {"--db", ":memory:", "export", "a", "b"},
  };
  for (const auto& args : usage_errors) {
    SCOPED_TRACE(json(args).dump());
    const CliRun r = run_cli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: plim-cli"), std::string::npos);
  }
}

// A note's history through the commands: a text that stood is kept, read, restored, the
// restore undone, and the history cleared.
TEST(PlimCli, NoteHistory) {
  plim::testing::TempDir dir;
  const std::string db = (dir / "plim.db").string();
  // For commands that should succeed. A failed run leaves no output, so the parse throws and ends
  // the test; expected failures call run_cli directly instead.
  auto call = [&](const std::string& command, const json& args) {
    const CliRun r = run_cli({"--db", db, command, args.dump()});
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    return json::parse(r.out);
  };
  // Imported text saved long ago has stood: the save replacing it keeps it.
  ASSERT_EQ(
      call("import_notes_json",
           {{"payload", R"([{"id":"n1","title":"Old","body":"old body","updated_at":1000}])"}}),
      1);
  call("update_note", {{"id", "n1"}, {"title", "New"}, {"body", "new body"}, {"pinned", false}});
  const json list = call("note_history", {{"id", "n1"}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["title"], "Old");
  // This is the old text's own updated_at from the import, not the moment at which it was
  // replaced.
  EXPECT_EQ(list[0]["saved_at"], 1000);
  // Title and body together: 3 bytes for "Old" and 8 for "old body".
  EXPECT_EQ(list[0]["size"], 11);
  const json revision = list[0]["revision"];
  EXPECT_EQ(
      call("get_revision", {{"id", "n1"}, {"revision", revision}}),
      (json{{"title", "Old"}, {"body", "old body"}, {"tags", json::array()}, {"saved_at", 1000}}));
  // A revision that does not exist is answered with null and status 0, as call also checks the
  // status.
  EXPECT_EQ(call("get_revision", {{"id", "n1"}, {"revision", 12345}}), nullptr);

  const json restored = call("restore_revision", {{"id", "n1"}, {"revision", revision}});
  EXPECT_EQ(restored["body"], "old body");
  const json after = call("note_history", {{"id", "n1"}});
  // Restoring first keeps the text it replaces, so "new body" joins the list. The newest entry
  // comes first, which is why after[0] undoes the restore.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(call("get_revision", {{"id", "n1"}, {"revision", after[0]["revision"]}})["body"],
            "new body");
  EXPECT_EQ(call("restore_revision", {{"id", "n1"}, {"revision", after[0]["revision"]}})["body"],
            "new body");
  // The undo kept the restored text too; the text now standing is kept once.
  EXPECT_EQ(call("note_history", {{"id", "n1"}}).size(), 3u);
  // The first checkpoint adds the standing text as a fourth entry. The second finds that text kept
  // already and answers false.
  EXPECT_EQ(call("checkpoint_history", {{"id", "n1"}}), true);
  EXPECT_EQ(call("checkpoint_history", {{"id", "n1"}}), false);

  // The answer is the number of entries removed: three from the edits and restores, and one from
  // the checkpoint.
  EXPECT_EQ(call("clear_history", {{"id", "n1"}}), 4);
  EXPECT_EQ(call("note_history", {{"id", "n1"}}), json::array());
  // The id may be left out. With no history left in the store the count is 0.
  EXPECT_EQ(call("clear_history", json::object()), 0);
  // A required key that is missing is an error, unlike the unknown revision above, which was
  // answered with null.
  const CliRun bad = run_cli({"--db", db, "get_revision", R"({"id":"n1"})"});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("command get_revision missing required key revision"), std::string::npos)
      << bad.err;
}

TEST(PlimCli, ExportAndImportWithFilesAndStandardStreams) {
  plim::testing::TempDir dir;
  const std::string db = (dir / "a.db").string();
  const CliRun created = run_cli({"--db", db, "create_note"});
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string id = json::parse(created.out)["id"];
  // The tag is stored in lower case: "Work" goes in and "work" comes back.
  ASSERT_EQ(run_cli({"--db", db, "add_tag", json{{"id", id}, {"tag", "Work"}}.dump()}).out,
            "[\"work\"]\n");

  // To a file: the document itself, replacing what was there.
  const fs::path file = dir / "out.json";
  // Far longer than the exported document, so a write that did not drop the old content would
  // leave a tail of # characters and break the parse below.
  plim::testing::write_bytes(file, std::string(100000, '#'));
  const CliRun exported = run_cli({"--db", db, "export", file.string()});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "");
  const json doc = json::parse(plim::testing::read_bytes(file));
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["notes"][0]["id"], id);
  EXPECT_EQ(doc["notes"][0]["tags"], json::array({"work"}));

  // To standard output: the same document and one line break.
  const CliRun to_stdout = run_cli({"--db", db, "export", "-"});
  EXPECT_EQ(to_stdout.status, 0);
  EXPECT_EQ(to_stdout.out.back(), '\n');
  EXPECT_EQ(json::parse(to_stdout.out)["notes"], doc["notes"]);
  // Without a file name, export writes to standard output just as it does with "-".
  EXPECT_EQ(json::parse(run_cli({"--db", db, "export"}).out)["notes"], doc["notes"]);

  const std::string other = (dir / "b.db").string();
  // The same note is imported three times. It is new to b.db, so 1 is added; coming again through
  // standard input it adds 0; an empty in-memory store takes it from the same input and answers 1.
  // The 0 therefore comes from what the store holds and not from the way the document was read.
  EXPECT_EQ(run_cli({"--db", other, "import", file.string()}).out, "1\n");
  EXPECT_EQ(run_cli({"--db", other, "import", "-"}, to_stdout.out).out, "0\n");
  EXPECT_EQ(run_cli({"--db", ":memory:", "import", "-"}, to_stdout.out).out, "1\n");
  const json listed = json::parse(run_cli({"--db", other, "list_notes"}).out);
  EXPECT_EQ(listed[0]["id"], id);

  // In the first input the byte E9 starts a three-byte UTF-8 sequence, but a quote follows it, so
  // the text is rejected as UTF-8. The second is valid JSON but has no notes in it.
  const struct {
    std::string input;
    std::string err;
  } bad_imports[] = {
      {"[{\"title\":\"caf\xE9\"}]", "stream did not contain valid UTF-8\n"},
      {"{\"version\":1}", "data did not match any variant of untagged enum InPayload\n"},
  };
  for (const auto& c : bad_imports) {
    const CliRun r = run_cli({"--db", other, "import", "-"}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The message begins with the path as it was given, followed by the system's text for the
  // failure.
  const CliRun missing = run_cli({"--db", other, "import", (dir / "missing.json").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, (dir / "missing.json").string() + ": No such file or directory\n");
}

TEST(PlimCli, MarkdownFolderExportAndImport) {
  plim::testing::TempDir dir;
  const std::string db = (dir / "a.db").string();
  // The two titles differ only in case, so their files would collide on a file system that ignores
  // case. The second one is therefore expected under the name "same (2).md".
  const json notes = json::array({{{"id", "n1"},
                                   {"title", "Same"},
                                   {"body", "one\r\n"},
                                   {"tags", {"work"}},
                                   {"created_at", 1},
                                   {"updated_at", 2}},
                                  {{"id", "n2"},
                                   {"title", "same"},
                                   {"body", ""},
                                   {"pinned", true},
                                   {"created_at", 3},
                                   {"updated_at", 4}}});
  // The notes are dumped twice: once into the text that payload holds, and once more as part of
  // the argument object.
  ASSERT_EQ(run_cli({"--db", db, "import_notes_json", json{{"payload", notes.dump()}}.dump()}).out,
            "2\n");

  const fs::path out = dir / "md";
  const CliRun first = run_cli({"--db", db, "export-markdown", out.string()});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "{\"written\":2,\"renamed\":0,\"unchanged\":0,\"removed\":0}\n");
  // Besides the two notes, the folder holds the export's own index file. A later export into the
  // same folder is accepted, while the foreign folder below, which lacks it, is refused.
  EXPECT_EQ(plim::testing::TempDir::names_in(out),
            (std::set<std::string>{".plim-export.json", "Same.md", "same (2).md"}));
  // With no note changed, the second export reports both files as unchanged and writes neither.
  EXPECT_EQ(run_cli({"--db", db, "export-markdown", out.string()}).out,
            "{\"written\":0,\"renamed\":0,\"unchanged\":2,\"removed\":0}\n");

  const fs::path foreign = dir / "foreign";
  fs::create_directory(foreign);
  plim::testing::write_bytes(foreign / "x.md", "mine");
  // A folder with someone's files in it is refused with status 1. Leaving the folder argument out
  // altogether is wrong usage and gives 2.
  const CliRun refused = run_cli({"--db", db, "export-markdown", foreign.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, foreign.string() +
                             " is not empty and holds no Markdown export: choose an empty folder "
                             "or one exported to before\n");
  EXPECT_EQ(run_cli({"--db", db, "export-markdown"}).status, 2);

  // import FOLDER reads the Markdown files; what it skips goes to standard error.
  plim::testing::write_bytes(out / "picture.png", "png");
  const std::string other = (dir / "b.db").string();
  const CliRun imported = run_cli({"--db", other, "import", out.string()});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "2\n");
  // Only the picture is reported. The export's index file is passed over without a message.
  EXPECT_EQ(imported.err,
            "skipped " + (out / "picture.png").string() + ": not a Markdown or text file\n");
  const json listed = json::parse(run_cli({"--db", other, "list_notes"}).out);
  const json originals = json::parse(run_cli({"--db", db, "list_notes"}).out);
  // The full lists are compared, so ids, tags, the pinned flag, both times and the \r\n in the
  // first body must all survive the way through the files.
  EXPECT_EQ(listed, originals);
  // The same folder again adds nothing: its notes are in the store already.
  const CliRun again = run_cli({"--db", other, "import", out.string()});
  EXPECT_EQ(again.out, "0\n");
  EXPECT_NE(again.err.find("Same.md: already in the store\n"), std::string::npos) << again.err;

  // A line the user added to an exported file keeps the file as it is; its note goes beside it.
  plim::testing::write_bytes(out / "same (2).md",
                             plim::testing::read_bytes(out / "same (2).md") + "mine\n");
  const CliRun kept = run_cli({"--db", db, "export-markdown", out.string()});
  EXPECT_EQ(kept.status, 0) << kept.err;
  // The one file written is the new "same (3).md", and the one unchanged is "Same.md". The edited
  // file is in none of the four counts and is reported on standard error instead.
  EXPECT_EQ(kept.out, "{\"written\":1,\"renamed\":0,\"unchanged\":1,\"removed\":0}\n");
  EXPECT_EQ(kept.err, "left as it was (changed since the last export): same (2).md\n");
  EXPECT_TRUE(plim::testing::read_bytes(out / "same (2).md").ends_with("mine\n"));
  // The edited file still occupies "same (2).md", so the note moves on to the next free number.
  EXPECT_TRUE(fs::exists(out / "same (3).md"));
}

TEST(PlimCli, EvernoteImport) {
  plim::testing::TempDir dir;
  const fs::path file = dir / "notes.enex";
  // The first note is complete. The second leaves a div open inside its CDATA section, so the
  // outer XML still parses and only that note's content fails. The media element refers to a hash
  // for which the file holds no data.
  plim::testing::write_bytes(
      file,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export><note><title>Kept</title>"
      "<created>20200102T030405Z</created><tag>work</tag><content><![CDATA[<en-note><div><en-todo "
      "checked=\"true\"/>done</div><en-media hash=\"00\" type=\"image/png\"/></en-note>]]>"
      "</content></note><note><title>Broken</title><content><![CDATA[<en-note><div>]]></content>"
      "</note></en-export>");
  const std::string db = (dir / "a.db").string();
  const CliRun imported = run_cli({"--db", db, "import", file.string()});
  // One unreadable note does not fail the import: the status is 0, the count covers the note that
  // was added, and the rest is told on standard error.
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "1\n");
  EXPECT_EQ(imported.err,
            "skipped " + file.string() +
                ": Broken: content has no readable text: Premature end of data in tag div line "
                "1 (line 1)\n1 attachment not kept, each left as a line \"[attachment: <file "
                "name>]\"\n");
  const json listed = json::parse(run_cli({"--db", db, "list_notes"}).out);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["title"], "Kept");
  EXPECT_EQ(listed[0]["body"], "- [x] done\n\n[attachment: attachment.png]\n");
  EXPECT_EQ(listed[0]["tags"], json::array({"work"}));
  // 2020-01-02 03:04:05 UTC is 1,577,934,245 seconds after the epoch, and the store counts in
  // milliseconds.
  EXPECT_EQ(listed[0]["created_at"], 1'577'934'245'000);

  // Not an export at all: refused, nothing added.
  plim::testing::write_bytes(dir / "other.enex", "hello");
  const CliRun refused = run_cli({"--db", db, "import", (dir / "other.enex").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            (dir / "other.enex").string() + " is not an Evernote export: it is not XML\n");
  // The note from the first import is still the only one, so the refused file added nothing.
  EXPECT_EQ(json::parse(run_cli({"--db", db, "list_notes"}).out).size(), 1u);
}

// import of a Google Keep Takeout .zip: the notes added, the trashed one in the Trash, what was
// skipped on standard error; an encrypted Standard Notes backup is refused and changes nothing.
TEST(PlimCli, ImportsATakeoutZipAndRefusesAnEncryptedBackup) {
  plim::testing::TempDir dir;
  const std::string db = (dir / "a.db").string();
  const fs::path zip = dir / "takeout-20240101.zip";
  // The edit times are in microseconds: 1,700,000,000,000,000 stands for 1,700,000,000 seconds.
  const json kept = {{"title", "Kept"},
                     {"textContent", "hello"},
                     {"isTrashed", false},
                     {"userEditedTimestampUsec", 1'700'000'000'000'000}};
  const json thrown = {{"title", "Thrown"},
                       {"listContent", {{{"text", "a"}, {"isChecked", true}}}},
                       {"isTrashed", true},
                       {"userEditedTimestampUsec", 1'700'000'000'000'000}};
  // Four entries with four outcomes: a live note, its HTML twin that is passed over without a
  // message, a trashed note, and a broken file that is reported.
  ASSERT_TRUE(plim::exchange::test::write_zip(zip, {{"Takeout/Keep/Kept.json", kept.dump()},
                                                    {"Takeout/Keep/Kept.html", "<html></html>"},
                                                    {"Takeout/Keep/Thrown.json", thrown.dump()},
                                                    {"Takeout/Keep/Broken.json", "{"}}));
  const CliRun imported = run_cli({"--db", db, "import", zip.string()});
  EXPECT_EQ(imported.status, 0) << imported.err;
  // The count includes the note that went to the Trash, so it is 2 although list_notes shows one
  // note.
  EXPECT_EQ(imported.out, "2\n");
  // A skipped entry is named by the archive's path joined with the entry's path inside it, as if
  // the archive were a folder.
  EXPECT_EQ(imported.err,
            "skipped " + (zip / "Takeout/Keep/Broken.json").string() + ": not valid JSON\n");
  const json live = json::parse(run_cli({"--db", db, "list_notes"}).out);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["title"], "Kept");
  const json trash = json::parse(run_cli({"--db", db, "list_trash"}).out);
  ASSERT_EQ(trash.size(), 1u);
  // A checked list item becomes a ticked Markdown task line, with no line break after the last
  // item.
  EXPECT_EQ(trash[0]["body"], "- [x] a");

  const fs::path encrypted = dir / "backup.json";
  // The note's content is one string instead of readable fields, which is the shape that has to be
  // refused.
  plim::testing::write_bytes(encrypted, R"({"items":[{"content_type":"Note","content":"004:x"}]})");
  const CliRun refused = run_cli({"--db", db, "import", encrypted.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("export a decrypted backup"), std::string::npos) << refused.err;
  // The single live note from the archive is still there and nothing was added to it.
  EXPECT_EQ(json::parse(run_cli({"--db", db, "list_notes"}).out).size(), 1u);
}

// Export through the real program onto what a user may name: a link is written through, a pipe
// is refused (and never opened, so the program does not wait for a reader), a name at the
// file-name limit works, and the result is owner-only unless it replaces a file.
TEST(PlimCli, ExportOntoLinksPipesAndLongNames) {
  plim::testing::TempDir dir;
  const std::string db = (dir / "a.db").string();
  ASSERT_EQ(run_cli({"--db", db, "create_note"}).status, 0);
  plim::testing::write_bytes(dir / "target.json", "old");
  // Chosen to differ from the 0600 a new file gets, so the later check can tell a kept mode from a
  // fresh one.
  fs::permissions(dir / "target.json", fs::perms(0640));
  fs::create_symlink("target.json", dir / "link.json");
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0644), 0);
  // 250 bytes and ".json" make 255, the longest name common Linux file systems take. A temporary
  // name that simply added to it would not fit.
  const std::string long_name = std::string(250, 'n') + ".json";

  const struct {
    std::string name;
    int status;
    std::string err;
  } cases[] = {
      {"link.json", 0, ""},
      {"pipe.json", 1,
       (dir / "pipe.json").string() +
           ": a named pipe, not a regular file; choose a file to write the notes to\n"},
      {long_name, 0, ""},
      {"new.json", 0, ""},
  };
  for (const auto& c : cases) {
    const CliRun r = run_cli({"--db", db, "export", (dir / c.name).string()});
    EXPECT_EQ(r.status, c.status) << c.name;
    // The name's length is printed instead of the name, which keeps the message short for the
    // 255-byte case.
    EXPECT_EQ(r.err, c.err) << c.name.size();
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  // Reading target.json directly shows that the text went through the link, and the one note is
  // the one created above.
  EXPECT_EQ(json::parse(plim::testing::read_bytes(dir / "target.json"))["notes"].size(), 1u);
  EXPECT_EQ(fs::status(dir / "target.json").permissions(), fs::perms(0640));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.json"));
  EXPECT_EQ(json::parse(plim::testing::read_bytes(dir / long_name))["notes"].size(), 1u);
  EXPECT_EQ(fs::status(dir / "new.json").permissions(), fs::perms(0600));
  // This runs after all the cases, so a temporary file left by any of them, the refused pipe
  // included, is found here.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

TEST(PlimCli, ADatabaseThatFailsToOpenIsReportedAndLeftAlone) {
  plim::testing::TempDir dir;
  // 4096 bytes without the header an SQLite file begins with, so the file cannot be opened as a
  // database.
  const std::string garbage(4096, 'Z');
  plim::testing::write_bytes(dir / "bad.db", garbage);
  const CliRun r = run_cli({"--db", (dir / "bad.db").string(), "list_notes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
  // The user should see the error's own text and no line carrying the "[plim]" tag.
  EXPECT_EQ(r.err.find("[plim]"), std::string::npos);
  EXPECT_EQ(plim::testing::read_bytes(dir / "bad.db"), garbage);
  // The listing rules out side files too, such as a journal or a copy made during the failed open.
  EXPECT_EQ(dir.names(), std::set<std::string>{"bad.db"});
}

TEST(PlimCli, DefaultDatabaseIsTheProgramsOwn) {
  plim::testing::TempDir dir;
  // An assignment in front of a command sets the variable for that command alone, so the test's
  // own environment stays as it was. The value is quoted because the folder's path goes through
  // the shell.
  const std::string env = "XDG_DATA_HOME=" + quoted(dir.path().string()) + " ";
  // run_cli has no environment hook: run through the shell once.
  const std::string cmd = env + quoted(PLIM_CLI_PATH) + " create_note >/dev/null";
  // No --db is given, so the program has to find its folder from the variable. A result of 0 from
  // system means that it exited with status 0.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "com.grivo.plim/plim.db"));
  // A folder an older version left open to others is made private when the program opens it.
  fs::permissions(dir / "com.grivo.plim", fs::perms(0755));
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The mask keeps the nine permission bits only, so a set-group-id bit inherited from the parent
  // folder does not fail the check.
  EXPECT_EQ(fs::status(dir / "com.grivo.plim").permissions() & fs::perms::all, fs::perms(0700));
}

TEST(PlimCli, HostileInputNeverCrashes) {
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::vector<std::string> inputs;
  for (int i = 0; i < 20; ++i) {
    std::string bytes(1 + rng() % 200, '\0');
    for (auto& b : bytes) b = static_cast<char>(1 + rng() % 255);  // argv cannot hold NUL
    inputs.push_back(bytes);
  }
  // Correct JSON nested 50,000 levels deep, which could exhaust the stack of a parser that
  // recurses for each level. The next input puts the same nesting inside an object, where it
  // stands as the id.
  inputs.push_back(std::string(50000, '[') + std::string(50000, ']'));
  inputs.push_back("{\"id\":" + std::string(50000, '[') + std::string(50000, ']') + "}");
  // Long, but short enough for the shell: the whole command line travels as one argument, and
  // Linux limits a single argument to 128 KiB.
  inputs.push_back("{\"id\":\"" + std::string(100000, 'x') + "\"}");
  inputs.push_back("{\"id\":\"caf\xE9\"}");
  for (const auto& input : inputs) {
    const CliRun r = run_cli({"--db", ":memory:", "get_note", input});
    // The outcome may be an answer, an error or wrong usage, depending on the bytes. The -1 that
    // run_cli gives for a killed process is in none of them.
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << r.status;
    EXPECT_FALSE(r.err.empty() && r.status != 0);
  }
  // Random bytes as an import document.
  for (int i = 0; i < 5; ++i) {
    std::string bytes(1 + rng() % 5000, '\0');
    // NUL bytes are allowed here, because these bytes travel through a file and not through the
    // argument list.
    for (auto& b : bytes) b = static_cast<char>(rng());
    const CliRun r = run_cli({"--db", ":memory:", "import", "-"}, bytes);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(PlimCli, BackupAndRestore) {
  plim::testing::TempDir dir;
  // The folder "data" does not exist yet. The first run has to create it along with the database.
  const std::string db = (dir / "data" / "plim.db").string();
  ASSERT_EQ(
      run_cli({"--db", db, "import_notes_json", R"({"payload":"[{\"title\":\"a\"}]"})"}).status, 0);
  const CliRun made = run_cli({"--db", db, "backup"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The program prints the backup's path and a line break; the break is cut off to leave a usable
  // path.
  const fs::path backup = made.out.substr(0, made.out.size() - 1);
  EXPECT_EQ(backup.parent_path(), dir / "data" / "backups");
  EXPECT_EQ(fs::status(backup).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // With a file name the backup goes there instead of the backups folder, and the printed path is
  // the one that was given.
  const CliRun to_file = run_cli({"--db", db, "backup", (dir / "copy.db").string()});
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, (dir / "copy.db").string() + "\n");

  // Added after copy.db was made, so the store holds two notes and the copy one. A restore that
  // works brings the list back to one.
  ASSERT_EQ(run_cli({"--db", db, "create_note"}).status, 0);
  const CliRun restored = run_cli({"--db", db, "restore", (dir / "copy.db").string()});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, "1\n");
  EXPECT_EQ(json::parse(run_cli({"--db", db, "list_notes"}).out).size(), 1u);
  // The store with two notes was backed up before the restore.
  std::size_t backups = 0;
  for (const auto& e : fs::directory_iterator(dir / "data" / "backups"))
    backups += e.is_regular_file();
  // One from the plain backup command and one made by the restore. copy.db lies outside this
  // folder and is not counted.
  EXPECT_EQ(backups, 2u);

  plim::testing::write_bytes(dir / "garbage.db", std::string(4096, 'Z'));
  // An empty err means that the text is not compared. The usage case then only has to end with a
  // status other than 0.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"--db", db, "restore", (dir / "garbage.db").string()}, "file is not a database\n"},
      {{"--db", ":memory:", "backup"}, "an in-memory database has no backups\n"},
      {{"--db", db, "restore"}, ""},  // usage: needs a FILE
  };
  for (const auto& r : refused) {
    const CliRun run = run_cli(r.args);
    EXPECT_NE(run.status, 0);
    if (!r.err.empty()) {
      EXPECT_EQ(run.err, r.err);
    }
  }
  // The refused restore left the store as it was, with the one note from the earlier restore.
  EXPECT_EQ(json::parse(run_cli({"--db", db, "list_notes"}).out).size(), 1u);
}

}  // namespace

// The Trash commands through plim-cli, each a separate run on one file, as a script would.
TEST(PlimCli, TrashCommands) {
  plim::testing::TempDir dir;
  const std::string db = (dir / "a.db").string();
  // The two notes have different updated_at values, 2 and 3, so the later check can tell whether a
  // restore changed the time.
  const std::string payload =
      R"([{"id":"a","title":"Alpha","tags":["work"],"created_at":1,"updated_at":2},)"
      R"({"id":"b","title":"Beta","created_at":1,"updated_at":3}])";
  ASSERT_EQ(run_cli({"--db", db, "import_notes_json", json{{"payload", payload}}.dump()}).out,
            "2\n");
  struct Step {
    std::string command;
    json args;
    int status;
    std::string out;
    std::string err;
  };
  // Each step is its own process on the same file, so a step sees what the earlier ones did and
  // the order in a list matters.
  const auto run_steps = [&](const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      const CliRun r = run_cli({"--db", db, s.command, s.args.dump()});
      EXPECT_EQ(r.status, s.status) << s.command << " " << s.args.dump();
      EXPECT_EQ(r.out, s.out) << s.command << " " << s.args.dump();
      EXPECT_EQ(r.err, s.err) << s.command << " " << s.args.dump();
    }
  };
  // The answer says whether the note was moved. A note already in the Trash and an unknown id both
  // give false with status 0, while leaving the id out is an error.
  run_steps({
      {"trash_note", {{"id", "a"}}, 0, "true\n", ""},
      {"trash_note", {{"id", "a"}}, 0, "false\n", ""},
      {"trash_note", {{"id", "none"}}, 0, "false\n", ""},
      {"trash_note", json::object(), 1, "", "command trash_note missing required key id\n"},
  });

  // The live reads leave the trashed note out; get_note and list_trash answer it.
  const json got = json::parse(run_cli({"--db", db, "get_note", R"({"id":"a"})"}).out);
  EXPECT_TRUE(got["trashed_at"].is_number_integer());
  const json trash = json::parse(run_cli({"--db", db, "list_trash"}).out);
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0]["id"], "a");
  EXPECT_EQ(trash[0]["tags"], json::array({"work"}));
  EXPECT_EQ(trash[0]["trashed_at"], got["trashed_at"]);
  const json listed = json::parse(run_cli({"--db", db, "list_notes"}).out);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "b");
  // An export leaves the trashed note out as well, so it holds one note of the two.
  EXPECT_EQ(json::parse(run_cli({"--db", db, "export"}).out)["notes"].size(), 1u);
  const std::string refused = "The note is in the Trash: restore it first\n";
  // The query "alpha" would match the trashed note's title, and the empty query counts just the
  // live note. Changing a trashed note is refused with one shared message. Restoring a note that
  // is not in the Trash answers null and is no error.
  run_steps({
      {"search_notes", {{"query", "alpha"}}, 0, "[]\n", ""},
      {"search_note_ids", {{"query", ""}}, 0, "{\"total\":1,\"ids\":[\"b\"]}\n", ""},
      {"duplicate_note", {{"id", "a"}}, 1, "", refused},
      {"add_tag", {{"id", "a"}, {"tag", "x"}}, 1, "", refused},
      {"remove_tag", {{"id", "a"}, {"tag", "work"}}, 1, "", refused},
      {"restore_note", {{"id", "b"}}, 0, "null\n", ""},
  });

  // Restored as it was; trashed again, it goes for good with the Trash.
  const json back = json::parse(run_cli({"--db", db, "restore_note", R"({"id":"a"})"}).out);
  // The imported time is still 2: neither trashing nor restoring counts as an edit.
  EXPECT_EQ(back["updated_at"], 2);
  EXPECT_EQ(back["tags"], json::array({"work"}));
  // The key is present only while the note is in the Trash. It is left out for a live note, not
  // set to null.
  EXPECT_FALSE(back.contains("trashed_at"));
  EXPECT_EQ(json::parse(run_cli({"--db", db, "list_notes"}).out).size(), 2u);
  // empty_trash answers how many notes it removed, so the second call gives 0. The note is then
  // gone for get_note too, which had still answered it while it was in the Trash.
  run_steps({
      {"trash_note", {{"id", "a"}}, 0, "true\n", ""},
      {"empty_trash", json::object(), 0, "1\n", ""},
      {"get_note", {{"id", "a"}}, 0, "null\n", ""},
      {"empty_trash", json::object(), 0, "0\n", ""},
  });
  // delete_note deletes a trashed note for good, as before.
  ASSERT_EQ(run_cli({"--db", db, "trash_note", R"({"id":"b"})"}).out, "true\n");
  EXPECT_EQ(run_cli({"--db", db, "delete_note", R"({"id":"b"})"}).out, "true\n");
  EXPECT_EQ(run_cli({"--db", db, "list_trash"}).out, "[]\n");
}

// The daily upkeep through plim-cli on a store whose notes were trashed and edited at times set
// through the store: the Trash keeps 30 days and the note on screen, and history is thinned.
TEST(PlimCli, PurgeTrash) {
  plim::testing::TempDir dir;
  const std::string db = (dir / "a.db").string();
  constexpr std::int64_t kDay = 24 * 60 * 60 * 1000;
  constexpr std::int64_t kMinute = 60 * 1000;
  // Read once, so that all the ages below share one base. The program uses its own, slightly later
  // clock; the ages lie a full day on either side of the 30-day limit, so those few seconds do not
  // matter.
  const std::int64_t now = plim::store::now_ms();
  std::string old_id, young_id, shown_id, edited_id;
  {
    // The store is opened inside the test because the commands cannot set times. The block closes
    // it before plim-cli opens the same file.
    auto store = plim::store::Db::open(db);
    ASSERT_TRUE(store) << store.error().message;
    const auto make = [&] { return store->create().value().id; };
    old_id = make();
    young_id = make();
    shown_id = make();
    edited_id = make();
    ASSERT_TRUE(store->trash_note(old_id, now - 31 * kDay).value());
    ASSERT_TRUE(store->trash_note(young_id, now - 29 * kDay).value());
    ASSERT_TRUE(store->trash_note(shown_id, now - 40 * kDay).value());
    // Ten states within one hour of one day ten days ago: thinning keeps one of them.
    std::int64_t clock = (now - 10 * kDay) / kDay * kDay + 60 * kMinute;
    // The division rounds down to the start of a day, and 60 minutes more give 01:00 UTC. Eleven
    // saves two minutes apart end at 01:20, so they cannot straddle an hour or a day. The store
    // reads clock by reference, so advancing the variable moves its time.
    store->set_clock([&clock] { return clock; });
    for (int i = 0; i < 11; ++i) {
      ASSERT_TRUE(store->update(edited_id, "t", "body " + std::to_string(i), false).value());
      clock += 2 * kMinute;
    }
    // Eleven saves leave ten kept states, because the last body is the note's current text.
    ASSERT_EQ(store->note_history(edited_id).value().size(), 10u);
  }
  const auto trashed = [&] {
    std::vector<std::string> ids;
    for (const json& n : json::parse(run_cli({"--db", db, "list_trash"}).out))
      ids.push_back(n["id"]);
    return ids;
  };
  // Two notes are past 30 days, but keep_id spares the one trashed 40 days ago. Only the
  // 31-day-old note goes, so the count is 1.
  EXPECT_EQ(run_cli({"--db", db, "purge_trash", json{{"keep_id", shown_id}}.dump()}).out, "1\n");
  // The order is compared too: the note trashed 29 days ago comes before the one trashed 40 days
  // ago.
  EXPECT_EQ(trashed(), (std::vector<std::string>{young_id, shown_id}));
  EXPECT_EQ(run_cli({"--db", db, "get_note", json{{"id", old_id}}.dump()}).out, "null\n");
  const json history =
      json::parse(run_cli({"--db", db, "note_history", json{{"id", edited_id}}.dump()}).out);
  // The same purge_trash call also thinned the history of a note that was not in the Trash, from
  // ten states to one.
  EXPECT_EQ(history.size(), 1u);
  // A null keep_id protects no note, so the 40-day-old one goes now. Leaving the key out works as
  // well and finds nothing more to remove, as the 29-day-old note is not due yet.
  EXPECT_EQ(run_cli({"--db", db, "purge_trash", R"({"keep_id":null})"}).out, "1\n");
  EXPECT_EQ(trashed(), (std::vector<std::string>{young_id}));
  EXPECT_EQ(run_cli({"--db", db, "purge_trash"}).out, "0\n");
  const CliRun bad = run_cli({"--db", db, "purge_trash", R"({"keep_id":5})"});
  // The argument is a JSON object but its value has the wrong type, so this is a command error
  // with status 1 and not wrong usage.
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("keep_id"), std::string::npos) << bad.err;
}
