// The dispatcher against a real store file: every command's answer and argument errors.
#include "host/dispatcher.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace plim::host {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// An answer with its text read back as JSON.
using Tree = std::expected<ojson, std::string>;

// An error passes through as plain text, since it is not JSON. Parsing into ordered_json keeps the
// keys in the order they were written, which lets a test check that order. Text that does not
// parse throws and so fails the test.
Tree tree_of(const Answer& a) {
  if (!a) return std::unexpected(a.error());
  return ojson::parse(*a);
}

// A store file in a fresh folder holding one note, "Alpha", tagged "work", and a dispatcher
// without file panels.
class OneNoteStore {
 public:
  // The order matters: the dispatcher needs the open store, and the later calls need the id that
  // create_note answers. The note is built through commands, so a fault in create_note,
  // update_note or add_tag shows up here first. A constructor cannot use ASSERT, hence EXPECT.
  OneNoteStore() {
    auto db = store::Db::open(dir_ / "plim.db");
    EXPECT_TRUE(db.has_value());
    state_ = std::make_shared<AppState>(AppState{std::make_shared<store::Db>(std::move(*db))});
    // The null stands for the file panels. The test of unknown names relies on it: without panels,
    // the file and folder commands are not handled.
    dispatcher_.emplace(state_, nullptr);
    id_ = call("create_note", {})->at("id").get<std::string>();
    EXPECT_TRUE(
        call("update_note",
             {{"id", id_}, {"title", "Alpha"}, {"body", "alpha beta gamma"}, {"pinned", false}}));
    EXPECT_TRUE(call("add_tag", {{"id", id_}, {"tag", "work"}}));
  }

  // Dispatches and checks that the reply came exactly once, before dispatch returned.
  Tree call(std::string_view name, const json& args) { return tree_of(call_text(name, args)); }

  // Gives the raw text, for tests that look at exact bytes; call() parses the same answer. The
  // callback writes to locals by reference, so it may run only while dispatch does. Counting the
  // replies tells a missing one from a repeated one.
  Answer call_text(std::string_view name, const json& args) {
    int replies = 0;
    Answer answer;
    const bool handled = dispatcher_->dispatch(name, args, [&](Answer a) {
      ++replies;
      answer = std::move(a);
    });
    EXPECT_TRUE(handled) << name;
    EXPECT_EQ(replies, 1) << name;
    return answer;
  }

  std::size_t note_count() { return call("list_notes", {})->size(); }

  // Declared first so that it is destroyed last: the dispatcher and the state let go of the store
  // before its folder is removed.
  testing::TempDir dir_;
  std::shared_ptr<AppState> state_;
  std::optional<Dispatcher> dispatcher_;
  std::string id_;
};

// Inheriting the store lets a test use call() and id_ directly. The table tests also build further
// OneNoteStore objects, one per row, so that a row cannot see what another one changed.
class DispatcherTest : public ::testing::Test, public OneNoteStore {};

// The "$ID" string anywhere in a case's args stands for the fixture note's id.
json with_id(json args, const std::string& id) {
  // Replaces just the direct values of an object. Other shapes come back unchanged, so the row
  // with json::array({"$ID"}) reaches the dispatcher with that literal text. The argument is a
  // copy, so the table keeps its placeholder.
  if (args.is_object()) {
    for (auto& [k, v] : args.items()) {
      if (v == "$ID") v = id;
    }
  }
  return args;
}

// One row of the success table. The check gets the parsed answer and the id of the store made for
// that row, because ids are not known when the table is written.
struct OkCase {
  std::string command;
  json args;
  std::function<void(const ojson& answer, const std::string& id)> check;
};

// The rows include calls that find no note. Those are successes here, with null from get_note and
// update_note, false from delete_note and an empty array from remove_tag. Commands that answer an
// error for an unknown id are in the table of errors further down.
TEST_F(DispatcherTest, AnswersEachCommand) {
  const std::vector<OkCase> cases = {
      {"list_notes", json::object(),
       [](const ojson& a, const std::string& id) {
         // Asserted before indexing, because a[0] on an empty constant array is undefined. ASSERT
         // leaves just this lambda; the loop below goes on with the next row.
         ASSERT_EQ(a.size(), 1u);
         EXPECT_EQ(a[0]["id"], id);
       }},
      {"get_note",
       {{"id", "$ID"}},
       [](const ojson& a, const std::string& id) {
         std::vector<std::string> keys;
         for (const auto& [k, v] : a.items()) keys.push_back(k);
         // Compared as a sequence, so the order of the keys is checked as well as their names. A
         // plain json value would have sorted them and hidden a change of order.
         EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "body", "tags", "pinned",
                                                   "created_at", "updated_at"}));
         EXPECT_EQ(a["id"], id);
         EXPECT_EQ(a["title"], "Alpha");
         EXPECT_EQ(a["tags"], ojson::array({"work"}));
         EXPECT_EQ(a["pinned"], false);
         EXPECT_TRUE(a["created_at"].is_number_integer());
       }},
      // Keys a command does not read are ignored.
      {"get_note",
       {{"id", "$ID"}, {"extra", 1}, {"pinned", "x"}},
       [](const ojson& a, const std::string&) { EXPECT_EQ(a["title"], "Alpha"); }},
      {"get_note",
       {{"id", "no-such-id"}},
       [](const ojson& a, const std::string&) { EXPECT_TRUE(a.is_null()); }},
      {"update_note",
       {{"id", "no-such-id"}, {"title", "t"}, {"body", "b"}, {"pinned", true}},
       [](const ojson& a, const std::string&) { EXPECT_TRUE(a.is_null()); }},
      {"delete_note",
       {{"id", "no-such-id"}},
       [](const ojson& a, const std::string&) { EXPECT_EQ(a, false); }},
      {"duplicate_note",
       {{"id", "$ID"}},
       [](const ojson& a, const std::string& id) {
         // A copy gets an id of its own, while title and tags carry over.
         EXPECT_NE(a["id"], id);
         EXPECT_EQ(a["title"], "Alpha");
         EXPECT_EQ(a["tags"], ojson::array({"work"}));
       }},
      {"add_tag",
       {{"id", "$ID"}, {"tag", "Urgent"}},
       [](const ojson& a, const std::string&) {
         // The tag is stored in lower case and the answer holds all the note's tags in sorted
         // order: "Urgent" added to "work" gives ["urgent", "work"].
         EXPECT_EQ(a, ojson::array({"urgent", "work"}));
       }},
      {"remove_tag",
       {{"id", "$ID"}, {"tag", "work"}},
       [](const ojson& a, const std::string&) { EXPECT_EQ(a, ojson::array()); }},
      {"remove_tag",
       {{"id", "no-such-id"}, {"tag", "work"}},
       [](const ojson& a, const std::string&) { EXPECT_EQ(a, ojson::array()); }},
      {"search_notes",
       {{"query", "alp"}},
       [](const ojson& a, const std::string& id) {
         // "alp" is the start of "alpha", so the beginning of a word is enough to match. The note
         // has the word in its title and in its body, yet appears once.
         ASSERT_EQ(a.size(), 1u);
         EXPECT_EQ(a[0]["id"], id);
       }},
      {"search_notes",
       {{"query", "zebra"}},
       [](const ojson& a, const std::string&) { EXPECT_EQ(a, ojson::array()); }},
      {"search_note_ids",
       {{"query", "alp"}},
       [](const ojson& a, const std::string& id) {
         // total counts the matches and ids lists the ones in the requested window.
         EXPECT_EQ(a, (ojson{{"total", 1}, {"ids", ojson::array({id})}}));
       }},
      {"search_note_ids",
       {{"query", "alp"}, {"offset", 1}, {"limit", nullptr}},
       [](const ojson& a, const std::string&) {
         // An offset of 1 skips the one match, so ids is empty while total stays 1: the total does
         // not depend on the window. A null limit is accepted.
         EXPECT_EQ(a, (ojson{{"total", 1}, {"ids", ojson::array()}}));
       }},
      {"search_note_ids",
       {{"query", "zebra"}, {"limit", 0}},
       [](const ojson& a, const std::string&) {
         EXPECT_EQ(a, (ojson{{"total", 0}, {"ids", ojson::array()}}));
       }},
      {"import_notes_json",
       {{"payload", "[]"}},
       [](const ojson& a, const std::string&) { EXPECT_EQ(a, 0); }},
      {"import_notes_json",
       {{"payload", R"([{"title":"x"},{"title":"y"}])"}},
       [](const ojson& a, const std::string&) { EXPECT_EQ(a, 2); }},
      // The document travels as one JSON string, not as an object.
      {"export_notes_json", json::object(),
       [](const ojson& a, const std::string&) {
         // tree_of has already parsed the answer once and found a string. The second parse reads
         // the document inside it.
         ASSERT_TRUE(a.is_string());
         const auto doc = json::parse(a.get<std::string>());
         EXPECT_EQ(doc["version"], 1);
         EXPECT_EQ(doc["notes"].size(), 1u);
       }},
      // Commands without arguments accept anything as args.
      {"create_note", json::array({1, 2}),
       [](const ojson& a, const std::string&) {
         // The array given as args is ignored, and the new note starts with an empty title, no
         // tags and equal times.
         EXPECT_EQ(a["title"], "");
         EXPECT_EQ(a["tags"], ojson::array());
         EXPECT_EQ(a["pinned"], false);
         EXPECT_EQ(a["created_at"], a["updated_at"]);
       }},
      {"install_dir", nullptr,
       [](const ojson& a, const std::string&) {
         // On Linux this link leads to the running program, so the expected answer is the path of
         // the executable itself, file name included.
         EXPECT_EQ(a, std::filesystem::read_symlink("/proc/self/exe").string());
       }},
  };
  for (const auto& c : cases) {
    // Adds the command and its arguments to any failure in this pass, including those raised
    // inside the row's check.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    OneNoteStore fresh;  // each case starts from the one-note store
    const Tree a = fresh.call(c.command, with_id(c.args, fresh.id_));
    // The text after << is evaluated only when the assertion fails, that is, when there is an
    // error to read.
    ASSERT_TRUE(a.has_value()) << a.error();
    c.check(*a, fresh.id_);
  }
}

// One row of the error table. Rows that leave out the last member are compared in full; the others
// need just the listed fragments, in any order.
struct ErrCase {
  std::string command;
  json args;
  std::string error;  // exact text, or the texts that must all appear when contains is set
  std::vector<std::string> contains = {};
};

// Args that are not an object behave like an object without keys, so null and an array both report
// the first key as missing. Key names are case-sensitive: "ID" does not count as "id". A wrong
// type is reported with both the argument and the command, and with the type received in words
// such as integer, sequence, map or null. Errors from the store, such as the foreign key failure
// for a tag on an unknown note, come through without such a prefix.
TEST_F(DispatcherTest, RejectsBadArgumentsAndPassesStoreErrorsOn) {
  const std::vector<ErrCase> cases = {
      {"get_note", json::object(), "command get_note missing required key id"},
      {"get_note", nullptr, "command get_note missing required key id"},
      {"get_note", json::array({"$ID"}), "command get_note missing required key id"},
      {"get_note", {{"ID", "$ID"}}, "command get_note missing required key id"},
      {"get_note", {{"id", 5}}, "", {"`id`", "`get_note`", "integer"}},
      // Arguments are read in table order: the first bad one is named.
      {"update_note", json::object(), "command update_note missing required key id"},
      {"update_note", {{"id", 1}, {"title", "t"}}, "", {"`id`", "`update_note`"}},
      {"update_note",
       {{"id", "$ID"}, {"title", "t"}, {"body", "b"}},
       "command update_note missing required key pinned"},
      {"update_note",
       {{"id", "$ID"}, {"title", "t"}, {"body", "b"}, {"pinned", nullptr}},
       "",
       {"`pinned`", "`update_note`", "null", "boolean"}},
      {"update_note",
       {{"id", "$ID"}, {"title", "t"}, {"body", "b"}, {"pinned", "true"}},
       "invalid args `pinned` for command `update_note`: invalid type: string \"true\", "
       "expected a boolean"},
      {"update_note",
       {{"id", "$ID"}, {"title", nullptr}, {"body", "b"}, {"pinned", true}},
       "",
       {"`title`", "`update_note`"}},
      {"delete_note", {{"id", json::array()}}, "", {"`id`", "`delete_note`", "sequence"}},
      {"duplicate_note", {{"id", "no-such-id"}}, "Query returned no rows"},
      {"add_tag", {{"id", "$ID"}}, "command add_tag missing required key tag"},
      {"add_tag", {{"id", "no-such-id"}, {"tag", "x"}}, "FOREIGN KEY constraint failed"},
      {"remove_tag", {{"tag", "x"}}, "command remove_tag missing required key id"},
      {"search_notes", {{"query", json::object()}}, "", {"`query`", "`search_notes`", "map"}},
      {"search_note_ids", json::object(), "command search_note_ids missing required key query"},
      {"search_note_ids",
       {{"query", "a"}, {"offset", -1}},
       "invalid args `offset` for command `search_note_ids`: invalid type: integer `-1`, expected "
       "a non-negative integer"},
      {"search_note_ids", {{"query", "a"}, {"limit", "5"}}, "", {"`limit`", "string \"5\""}},
      {"begin_note_list", {{"per_part", -2}}, "", {"`per_part`", "`begin_note_list`"}},
      {"begin_note_list", {{"previews", "yes"}}, "", {"`previews`", "a boolean"}},
      {"note_list_part", {{"part", 0}}, "command note_list_part missing required key list"},
      {"note_list_part", {{"list", 1}}, "command note_list_part missing required key part"},
      {"note_list_part", {{"list", 1}, {"part", "0"}}, "", {"`part`", "string \"0\""}},
      {"import_notes_json",
       {{"payload", json::object()}},
       "",
       {"`payload`", "`import_notes_json`"}},
      {"import_notes_json",
       {{"payload", "7"}},
       "data did not match any variant of untagged enum InPayload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    OneNoteStore fresh;
    // Taken before the bad call, so that the whole note can be compared afterwards, not just its
    // title.
    const auto before = fresh.call("get_note", {{"id", fresh.id_}});
    const Tree a = fresh.call(c.command, with_id(c.args, fresh.id_));
    ASSERT_FALSE(a.has_value()) << a->dump();
    if (c.contains.empty()) {
      EXPECT_EQ(a.error(), c.error);
    } else {
      // find() gives npos for a fragment that is absent, so each one has to appear somewhere in
      // the message.
      for (const auto& part : c.contains) EXPECT_NE(a.error().find(part), std::string::npos);
    }
    // A rejected call leaves the store as it was.
    EXPECT_EQ(fresh.call("get_note", {{"id", fresh.id_}}), before);
    // The comparison above sees a change to the existing note; the count sees a note that was
    // added, for instance by a rejected import or duplicate.
    EXPECT_EQ(fresh.note_count(), 1u);
  }
}

TEST_F(DispatcherTest, ImportOfTextThatIsNotJsonAnswersTheReadersMessage) {
  // A second store, apart from the fixture's, supplies the expected text. The test then holds
  // whatever the wording is, as long as the dispatcher passes it on unchanged.
  testing::TempDir other;
  auto db = store::Db::open(other / "other.db");
  ASSERT_TRUE(db);
  const auto direct = db->import_json("not json");
  ASSERT_FALSE(direct);
  const Tree a = call("import_notes_json", {{"payload", "not json"}});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), direct.error().message);
}

TEST_F(DispatcherTest, UnknownOrMiscasedNamesAreNotHandled) {
  // Differences in case and a trailing space are enough to miss a command. The names on the last
  // lines are real commands, but this dispatcher was built without file panels and so does not
  // know them.
  for (const char* name : {"List_notes", "LIST_NOTES", "list_notes ", "nope", "", "Install_dir",
                           "export_notes_to_file", "import_notes_from_file",
                           "import_notes_from_folder", "export_notes_to_markdown_folder"}) {
    bool replied = false;
    EXPECT_FALSE(dispatcher_->dispatch(name, json::object(), [&](Answer) { replied = true; }))
        << name;
    // When dispatch returns false the callback must still be unused, or a caller that then reports
    // the command as not found would be giving a second answer.
    EXPECT_FALSE(replied);
  }
  EXPECT_EQ(not_found_text("List_notes"), "Command List_notes not found");
}

// The list in parts: its parts joined are list_notes' answer; each part is handed over once, and
// a newer list replaces the one held.
TEST_F(DispatcherTest, ListInPartsHandsEachPartOverOnce) {
  // With the fixture's own note this makes five notes. At two per part they split into 2, 2 and 1,
  // hence the three parts expected below.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(call("create_note", {}));
  const Tree whole = call("list_notes", {});
  const Tree begun = call("begin_note_list", {{"per_part", 2}});
  ASSERT_TRUE(begun);
  EXPECT_EQ((*begun)["parts"], 3);
  const std::int64_t list = (*begun)["list"];
  std::vector<ojson> parts(3);
  // Part 2 is the short one and is taken first, so a part cannot depend on the ones before it
  // having been fetched. Each is stored under its own index, which puts the list back in order
  // before the join.
  for (int part : {2, 0, 1}) {  // in any order
    const Tree notes = call("note_list_part", {{"list", list}, {"part", part}});
    ASSERT_TRUE(notes) << notes.error();
    parts[part] = *notes;
  }
  ojson joined = ojson::array();
  // Adds the notes of each part one by one; pushing the parts themselves would give an array of
  // arrays.
  for (const ojson& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  EXPECT_EQ(joined, *whole);
  // Every part taken: the list is let go.
  EXPECT_EQ(call("note_list_part", {{"list", list}, {"part", 0}}).error(),
            "note list " + std::to_string(list) +
                " is not held (a newer one replaced it, or its part 0 was taken)");

  // No part of this list is taken before the next one begins, so its refusal below can only come
  // from the replacement.
  const std::int64_t older = (*call("begin_note_list", {}))["list"];
  const Tree newer = call("begin_note_list", {});
  EXPECT_EQ((*newer)["parts"], 1);  // the default part holds many notes
  EXPECT_FALSE(call("note_list_part", {{"list", older}, {"part", 0}}));
  const std::int64_t held = (*newer)["list"];
  // With one part, index 1 is past the end. The refusal must not use up the list: the next line
  // still gets part 0 with all five notes.
  EXPECT_FALSE(call("note_list_part", {{"list", held}, {"part", 1}}));  // out of range
  EXPECT_EQ(call("note_list_part", {{"list", held}, {"part", 0}})->size(), 5u);
  // The same part again, now refused because it has been handed over.
  EXPECT_FALSE(call("note_list_part", {{"list", held}, {"part", 0}}));

  // With previews the notes carry what a list shows of their bodies instead.
  ASSERT_TRUE(call("update_note",
                   {{"id", id_}, {"title", "t"}, {"body", "# Head *x*"}, {"pinned", false}}));
  const Tree previews = call("begin_note_list", {{"previews", true}});
  const Tree first = call("note_list_part", {{"list", (*previews)["list"]}, {"part", 0}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)[0]["id"], id_);
  // The body "# Head *x*" loses its # and * marks but keeps the space that followed the #, so the
  // preview starts with a space.
  EXPECT_EQ((*first)[0]["preview"], " Head x");
  // The preview takes the place of the body; a note never carries both here.
  EXPECT_FALSE((*first)[0].contains("body"));
}

// Empty Trash with the ids the page showed deletes those still trashed; without ids (plim-cli)
// every trashed note; ids of another shape are refused and delete nothing.
TEST_F(DispatcherTest, EmptyTrashDeletesTheTrashedNotesItIsGiven) {
  // Goes through the commands for both steps and gives back the id. Used three times below, so the
  // trash starts with 3 notes.
  const auto trashed_note = [&] {
    const std::string id = call("create_note", {})->at("id").get<std::string>();
    EXPECT_EQ(*call("trash_note", {{"id", id}}), true);
    return id;
  };
  const std::string shown = trashed_note();
  const std::string later = trashed_note();
  const std::string also_later = trashed_note();
  // Asks the dispatcher again at each use, so the counts below are the current ones.
  const auto trash_size = [&] { return call("list_trash", {})->size(); };

  // A lone string, an array with a number after a usable id, and an object. The middle one matters
  // most: its first id is a trashed note, so deleting while still reading the array would show up
  // as a trash of 2 instead of 3.
  for (const json& bad : {json{{"ids", shown}}, json{{"ids", json::array({shown, 7})}},
                          json{{"ids", json::object()}}}) {
    SCOPED_TRACE(bad.dump());
    const Tree a = call("empty_trash", bad);
    ASSERT_FALSE(a.has_value());
    EXPECT_NE(a.error().find("`ids`"), std::string::npos) << a.error();
    EXPECT_NE(a.error().find("`empty_trash`"), std::string::npos) << a.error();
  }
  EXPECT_EQ(trash_size(), 3u);
  // The answer counts the notes deleted. Of the three ids, one is trashed, one is a live note and
  // one does not exist, so it is 1 and the trash goes from 3 to 2. Ids that do not apply are
  // passed over, not reported as errors.
  EXPECT_EQ(*call("empty_trash", {{"ids", json::array({shown, id_, "no-such-id"})}}), 1);
  EXPECT_EQ(trash_size(), 2u);
  EXPECT_TRUE(call("get_note", {{"id", id_}})->is_object()) << "a live note stays";
  // An empty array names no notes and deletes none. It must not be treated like null, which on the
  // next line deletes the two that are left.
  EXPECT_EQ(*call("empty_trash", {{"ids", json::array()}}), 0);
  EXPECT_EQ(*call("empty_trash", {{"ids", nullptr}}), 2) << "null: every trashed note";
  EXPECT_EQ(trash_size(), 0u);
  EXPECT_TRUE(call("get_note", {{"id", later}})->is_null());
  EXPECT_TRUE(call("get_note", {{"id", also_later}})->is_null());
  // The fixture's live note is what remains after the trash was emptied.
  EXPECT_EQ(note_count(), 1u);
}

// The answer tells whether a note was removed. Repeating the call is therefore false, not an
// error, and the note can no longer be read.
TEST_F(DispatcherTest, DeleteAnswersTrueThenFalse) {
  EXPECT_EQ(*call("delete_note", {{"id", id_}}), true);
  EXPECT_EQ(*call("delete_note", {{"id", id_}}), false);
  EXPECT_TRUE(call("get_note", {{"id", id_}})->is_null());
}

TEST_F(DispatcherTest, UpdateReplacesEveryFieldEvenWithEmptyText) {
  // Empty strings count as values, not as a request to keep the old text, so title and body are
  // both cleared.
  const Tree a = call("update_note", {{"id", id_}, {"title", ""}, {"body", ""}, {"pinned", true}});
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["title"], "");
  EXPECT_EQ((*a)["body"], "");
  EXPECT_EQ((*a)["pinned"], true);
  // Reading the note again must give exactly what the update answered, which shows that the answer
  // matches what was stored.
  EXPECT_EQ(*call("get_note", {{"id", id_}}), *a);
}

TEST_F(DispatcherTest, TextThatIsNotUtf8IsStoredAndAnsweredWithReplacementCharacters) {
  // \xC3 starts a two-byte sequence, but a space follows, and \xFF cannot occur in UTF-8 at all.
  // Each is replaced by U+FFFD, the bytes EF BF BD, while the space and the "!" around them stay.
  const std::string bad = "caf\xC3 \xFF!";
  const Answer a =
      call_text("update_note", {{"id", id_}, {"title", bad}, {"body", ""}, {"pinned", false}});
  ASSERT_TRUE(a) << a.error();
  const std::string& text = *a;
  EXPECT_NE(text.find("\"title\":\"caf\xEF\xBF\xBD \xEF\xBF\xBD!\""), std::string::npos) << text;
  // The error text that names a received string stays valid text as well.
  const Tree e = call("update_note", {{"id", id_}, {"title", "t"}, {"body", ""}, {"pinned", bad}});
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().find("caf\xEF\xBF\xBD"), std::string::npos) << e.error();
}

TEST(ToText, IsCompactJsonAsTheJsonLibraryWritesIt) {
  // The smallest 64-bit integer is written as a subtraction because its digits alone do not fit a
  // signed literal. The string of controls is given a length of 23 because it contains a zero
  // byte, where a plain literal would end. The last value has "b" before "a" to check that keys
  // are not sorted.
  const ojson values[] = {
      nullptr,
      true,
      false,
      0,
      -9223372036854775807 - 1,
      18446744073709551615ull,
      1.5,
      -0.25e-10,
      "",
      "plain",
      "quote \" backslash \\ slash / del \x7F",
      std::string("controls \b\f\n\r\t \x01\x1f \0 end", 23),
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      ojson::array(),
      ojson::object(),
      ojson::parse(R"({ "b": [1, {"c": null}], "a": "x", "\u00e9\n": [[]] })"),
  };
  // The library's own dump() is the reference, so the two texts must agree byte for byte. It
  // throws on bytes that are not UTF-8, which is why those have a test of their own.
  for (const auto& v : values) EXPECT_EQ(to_text(v), v.dump()) << v.dump();
}

TEST(ToText, ReplacesBytesThatAreNotUtf8) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(to_text(ojson("\xFF")), "\"" + r + "\"");
  // \xC3 is replaced alone and the "(" after it survives. The complete euro sign passes unchanged.
  // The cut-off sequence \xE2\x82 at the end becomes one replacement, not two.
  EXPECT_EQ(to_text(ojson("a\xC3(\xE2\x82\xAC\xE2\x82")), "\"a" + r + "(\xE2\x82\xAC" + r + "\"");
  // Keys are treated like values. \xC0\xAF gives two replacements, since \xC0 cannot start a valid
  // sequence and \xAF cannot stand alone.
  EXPECT_EQ(to_text(ojson{{"k\xFF", {"\xC0\xAF"}}}), "{\"k" + r + "\":[\"" + r + r + "\"]}");
}

TEST_F(DispatcherTest, NotesAreAnsweredAsTheStoreWritesThem) {
  const auto note = state_->db->get(id_);
  // Two levels to check: the read succeeded, and it found a note.
  ASSERT_TRUE(note && *note);
  EXPECT_EQ(*call("get_note", {{"id", id_}}), store::to_json(**note));
  EXPECT_EQ((*call("list_notes", {}))[0], store::to_json(**note));
}

// No argument value makes a command crash, throw, or answer more or less than once.
TEST_F(DispatcherTest, SurvivesHostileArguments) {
  // 100000 arrays inside one another. Code that recursed once per level over this value could run
  // out of stack.
  const std::string nest = std::string(100000, '[') + std::string(100000, ']');
  const std::string huge(256 << 10, 'x');
  const std::vector<std::string> values = {"null",
                                           "true",
                                           "-1",
                                           "1.5",
                                           "18446744073709551615",
                                           "\"\"",
                                           "\"a\\u0000b\"",
                                           "\"" + huge + "\"",
                                           "[]",
                                           "{}",
                                           nest};
  const char* commands[] = {
      "list_notes",        "get_note",          "create_note", "update_note",  "delete_note",
      "duplicate_note",    "add_tag",           "remove_tag",  "search_notes", "search_note_ids",
      "import_notes_json", "export_notes_json", "install_dir", "trash_note",   "restore_note",
      "list_trash",        "empty_trash",       "purge_trash"};
  for (const char* cmd : commands) {
    for (const auto& v : values) {
      // Parsed rather than built: copying a deeply nested value would recurse.
      call(cmd, json::parse(v));
      // The value has now been tried as the whole of args. Next it goes under every key at once,
      // so whichever keys a command reads, it meets this value.
      std::string args = "{";
      for (const char* key :
           {"id", "title", "body", "pinned", "tag", "query", "payload", "keep_id", "ids"}) {
        // The text starts as "{", of length 1, so a length above 1 means that a key is already
        // there and a comma is needed. For null it grows as {"id":null,"title":null and so on.
        args += std::string(args.size() > 1 ? "," : "") + "\"" + key + "\":" + v;
      }
      call(cmd, json::parse(args + "}"));
    }
  }
  // Strings with bytes that are not UTF-8 reach the store as they are.
  for (const char* cmd : commands) {
    json args = json::object();
    for (const char* key : {"id", "title", "body", "tag", "query", "payload", "keep_id"}) {
      // Three kinds of bad bytes: a lead byte without its continuation, a byte that UTF-8 never
      // uses, and an encoded surrogate. The object is built in memory because the JSON parser
      // would reject such text.
      args[key] = "\xC3\x28\xFF\xED\xA0\x80";
    }
    // A real boolean, so that update_note gets past its argument checks and the bad text goes on
    // to the store.
    args["pinned"] = false;
    call(cmd, args);
  }
}

}  // namespace
}  // namespace plim::host
