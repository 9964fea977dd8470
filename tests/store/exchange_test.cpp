// Duplicate, the export document, and import with its shape rules and rollback.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <regex>
#include <thread>

#include "store/clock.hpp"
#include "store/export_writer.hpp"
#include "store/import_payload.hpp"
#include "store/note_limits.hpp"
#include "store_fixture.hpp"

namespace plim::store::test {
namespace {

using Exchange = StoreTest;

// The export text with its "exportedAt" value replaced by 0, for comparing documents.
std::string without_time(const std::string& doc) {
  return std::regex_replace(doc, std::regex(R"("exportedAt": \d+)"), "\"exportedAt\": 0");
}

TEST_F(Exchange, DuplicateCopiesTitleBodyTags) {
  const Note src = make("Plan", "body text", true);
  ASSERT_TRUE(db().add_tag(src.id, "b"));
  ASSERT_TRUE(db().add_tag(src.id, "a"));
  const Note other = make("Other", "");
  set_updated(src.id, 10);
  set_updated(other.id, 20);
  auto copy = db().duplicate(src.id);
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_NE(copy->id, src.id);
  EXPECT_EQ(copy->title, "Plan");
  EXPECT_EQ(copy->body, "body text");
  EXPECT_EQ(copy->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(copy->pinned);
  EXPECT_EQ(copy->created_at, copy->updated_at);
  EXPECT_EQ(to_json(db().get(copy->id)->value()), to_json(*copy));
  // The source keeps its place and time; the copy is the newest unpinned note.
  auto all = db().list();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, src.id);
  EXPECT_EQ((*all)[0].updated_at, 10);
  EXPECT_EQ((*all)[1].id, copy->id);
  // A second copy gets another identifier; copies are found by word search.
  auto again = db().duplicate(src.id);
  ASSERT_TRUE(again);
  EXPECT_NE(again->id, copy->id);
  EXPECT_EQ(db().search("plan")->size(), 3u);
}

TEST_F(Exchange, DuplicateOfEmptyNoteAndUnknownId) {
  const Note empty = make("", "");
  auto copy = db().duplicate(empty.id);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->title, "");
  EXPECT_TRUE(copy->tags.empty());
  auto missing = db().duplicate("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Query returned no rows");
  EXPECT_EQ(db().list()->size(), 2u);
}

TEST_F(Exchange, DuplicateLeavesNoPartialCopy) {
  const Note src = make("Src", "");
  ASSERT_TRUE(db().add_tag(src.id, "a"));
  raw_exec(path_,
           "CREATE TRIGGER refuse BEFORE INSERT ON tags BEGIN"
           " SELECT RAISE(ABORT, 'tag insert refused'); END;");
  auto copy = db().duplicate(src.id);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().message, "tag insert refused");
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM notes"), "1");
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM notes_fts"), "1");
}

TEST(ExportWriter, LayoutByteForByte) {
  Note a;
  a.id = "id1";
  a.title = "Quote \" backslash \\ tab\t";
  a.body = std::string("nl\ncr\rbs\bff\fnul") + '\0' + "\x01\x1f\x7f é ✓ 😀";
  a.tags = {"a", "b"};
  a.pinned = true;
  a.created_at = -5;
  a.updated_at = 9223372036854775807;
  Note b;
  b.id = "";
  b.title = "bad \xff byte";
  const std::string expected =
      "{\n"
      "  \"exportedAt\": 1700000000000,\n"
      "  \"notes\": [\n"
      "    {\n"
      "      \"body\": \"nl\\ncr\\rbs\\bff\\fnul\\u0000\\u0001\\u001f\x7f é ✓ 😀\",\n"
      "      \"created_at\": -5,\n"
      "      \"id\": \"id1\",\n"
      "      \"pinned\": true,\n"
      "      \"tags\": [\n"
      "        \"a\",\n"
      "        \"b\"\n"
      "      ],\n"
      "      \"title\": \"Quote \\\" backslash \\\\ tab\\t\",\n"
      "      \"updated_at\": 9223372036854775807\n"
      "    },\n"
      "    {\n"
      "      \"body\": \"\",\n"
      "      \"created_at\": 0,\n"
      "      \"id\": \"\",\n"
      "      \"pinned\": false,\n"
      "      \"tags\": [],\n"
      "      \"title\": \"bad \uFFFD byte\",\n"
      "      \"updated_at\": 0\n"
      "    }\n"
      "  ],\n"
      "  \"version\": 1\n"
      "}";
  EXPECT_EQ(write_export_document({a, b}, 1700000000000), expected);
  EXPECT_EQ(write_export_document({}, 42),
            "{\n  \"exportedAt\": 42,\n  \"notes\": [],\n  \"version\": 1\n}");
}

TEST_F(Exchange, ExportIsTheWrittenListAndParses) {
  const Note a = make("A", "x");
  const Note b = make("B", "y", true);
  ASSERT_TRUE(db().add_tag(a.id, "t"));
  const auto before = now_ms();
  auto doc = db().export_json();
  ASSERT_TRUE(doc);
  const auto parsed = nlohmann::json::parse(*doc);
  EXPECT_GE(parsed["exportedAt"].get<std::int64_t>(), before);
  EXPECT_EQ(parsed["version"], 1);
  EXPECT_EQ(parsed["notes"][0]["id"], b.id);  // list order: pinned first
  EXPECT_EQ(without_time(*doc), write_export_document(*db().list(), 0));
}

TEST_F(Exchange, RoundTripIntoEmptyStoreAndBack) {
  const Note a = make("Title ✓", "body\n\"quoted\"", true);
  ASSERT_TRUE(db().add_tag(a.id, "x"));
  ASSERT_TRUE(db().add_tag(a.id, "y"));
  make("", "");
  const std::string doc = db().export_json().value();
  // Importing a store's own export changes nothing.
  EXPECT_EQ(db().import_json(doc).value(), 0);

  auto other = Db::open(dir_ / "other.db");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->import_json(doc).value(), 2);
  auto mine = db().list();
  auto theirs = other->list();
  ASSERT_EQ(mine->size(), theirs->size());
  for (std::size_t i = 0; i < mine->size(); ++i) {
    EXPECT_EQ(to_json((*theirs)[i]), to_json((*mine)[i]));
  }
  EXPECT_EQ(without_time(other->export_json().value()), without_time(doc));
  EXPECT_EQ(other->search("quoted")->size(), 1u);
}

TEST_F(Exchange, ImportFillsMissingMembers) {
  const auto before = now_ms();
  const std::string doc = R"([
    {"title": "one", "tags": [" Work ", "work", "   ", "Two Words"]},
    {"body": null, "createdAt": 5, "updatedAt": 6, "extra": {"any": [1, 2]}},
    {"id": "", "pinned": true, "created_at": 1, "updated_at": -2}
  ])";
  EXPECT_EQ(db().import_json(doc).value(), 3);
  auto all = db().list();
  ASSERT_EQ(all->size(), 3u);
  const Note& pinned = (*all)[0];
  EXPECT_FALSE(pinned.id.empty()) << "an empty id cannot name a note: a new one is made";
  EXPECT_EQ(pinned.created_at, 1);
  EXPECT_EQ(pinned.updated_at, -2);
  for (std::size_t i = 1; i < 3; ++i) {
    const Note& n = (*all)[i];
    EXPECT_FALSE(n.id.empty());
    EXPECT_EQ(n.created_at, n.updated_at);
    EXPECT_GE(n.created_at, before);
    if (n.title == "one") {
      EXPECT_EQ(n.tags, (std::vector<std::string>{"two-words", "work"}));
    } else {
      EXPECT_EQ(n.title, "");
      EXPECT_EQ(n.body, "");
      EXPECT_TRUE(n.tags.empty());
    }
  }
}

TEST_F(Exchange, ImportSkipsKnownIdentifiers) {
  const Note kept = make("kept", "");
  const std::string doc = R"({"version": 1, "notes": [
    {"id": ")" + kept.id + R"(", "title": "replaced?", "tags": ["new"]},
    {"id": "same", "title": "first"},
    {"id": "same", "title": "second"}
  ]})";
  EXPECT_EQ(db().import_json(doc).value(), 1);
  EXPECT_EQ(db().get(kept.id)->value().title, "kept");
  EXPECT_TRUE(db().get(kept.id)->value().tags.empty());
  EXPECT_EQ(db().get("same")->value().title, "first");
  EXPECT_EQ(db().import_json(R"({"notes": []})").value(), 0);
  EXPECT_EQ(db().import_json(" [] \n\t").value(), 0);
}

// Imported notes are stored in document order and are found through the full-text index, over
// more notes than import moves per statement.
TEST_F(Exchange, ImportedNotesAreIndexedInDocumentOrder) {
  constexpr int kCount = 1100;
  std::string doc = "[";
  std::string order;
  for (int i = 0; i < kCount; ++i) {
    const std::string id = "n" + std::to_string((i * 37) % kCount);
    doc += (i > 0 ? "," : "") + std::string(R"({"id": ")") + id + R"(", "title": "walrus )" +
           std::to_string(i) + R"(", "tags": ["t"]})";
    order += (i > 0 ? "," : "") + id;
  }
  ASSERT_EQ(db().import_json(doc + "]").value(), kCount);
  EXPECT_EQ(raw_query(path_, "SELECT group_concat(id) FROM (SELECT id FROM notes ORDER BY rowid)"),
            order);
  EXPECT_EQ(db().search("walrus").value().size(), std::size_t{kCount});
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH 'walru*'"),
            std::to_string(kCount));
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM tags"), std::to_string(kCount));
  // A second import of the same document adds nothing.
  EXPECT_EQ(db().import_json(doc + "]").value(), 0);
}

TEST_F(Exchange, ImportShapeFaults) {
  const char* docs[] = {
      R"({"version": 1})",
      R"({"notes": {}})",
      R"({"notes": null})",
      R"({"notes": [1]})",
      R"("text")",
      "42",
      "null",
      "true",
      R"([{"id": 1}])",
      R"([{"title": ["x"]}])",
      R"([{"body": false}])",
      R"([{"tags": "a"}])",
      R"([{"tags": ["a", 1]}])",
      R"([{"tags": [null]}])",
      R"([{"pinned": 1}])",
      R"([{"pinned": "true"}])",
      R"([{"created_at": 1.5}])",
      R"([{"created_at": 1e3}])",
      R"([{"updated_at": 9223372036854775808}])",
      R"([{"updated_at": "5"}])",
      R"([{}, {}, {"pinned": "yes"}])",
      R"([[]])",
      // A member given twice.
      R"([{"id": "a", "id": "b"}])",
      R"([{"title": null, "title": "x"}])",
      R"({"notes": [], "notes": []})",
  };
  for (const char* doc : docs) {
    auto r = db().import_json(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_EQ(r.error().message, "data did not match any variant of untagged enum InPayload")
        << doc;
  }
  EXPECT_TRUE(db().list()->empty());
}

TEST_F(Exchange, ImportAcceptsEdgeValues) {
  const std::string doc = R"({"exportedAt": {"x": 1, "x": 2}, "notes": [
    {"id": "big", "created_at": -9223372036854775808, "updated_at": 9223372036854775807,
     "unknown": 1, "unknown": 2}
  ]})";
  EXPECT_EQ(db().import_json(doc).value(), 1);
  const Note n = db().get("big")->value();
  // Brought within the years 1 to 9999.
  EXPECT_EQ(n.created_at, kMinTimeMs);
  EXPECT_EQ(n.updated_at, kMaxTimeMs);
}

TEST_F(Exchange, ImportSyntaxErrorsNameLineAndColumn) {
  const char* docs[] = {"",     "not json",    "{\"notes\": [\n  {\"id\": }\n]}",
                        "[] x", "[\"a\xff\"]", "[1,]"};
  for (const char* doc : docs) {
    auto r = db().import_json(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_TRUE(std::regex_search(r.error().message, std::regex("line \\d+, column \\d+")))
        << r.error().message;
  }
  auto r = db().import_json("{\"notes\": [\n  {\"id\": }\n]}");
  EXPECT_NE(r.error().message.find("line 2, column"), std::string::npos) << r.error().message;
  EXPECT_TRUE(db().list()->empty());
}

// The reader stops at a NUL byte; whatever follows the document is still its syntax error.
TEST_F(Exchange, ImportRefusesBytesAfterNul) {
  using namespace std::string_literals;
  const struct {
    std::string doc;
    const char* where;
  } cases[] = {
      {"{\"notes\":[{\"title\":\"a\"}]}\0{\"notes\":[]}"s, "line 1, column 26"},
      {"123\0"s, "line 1, column 4"},  // JSONTestSuite n_multidigit_number_then_00
      {"[{\"title\":\"a\"}]\n\0"s, "line 2, column 1"},
      {"[]  \0\0\0"s, "line 1, column 5"},
  };
  for (const auto& c : cases) {
    auto r = db().import_json(c.doc);
    ASSERT_FALSE(r) << c.where;
    EXPECT_NE(r.error().message.find(c.where), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("parse error"), std::string::npos) << r.error().message;
  }
  // A NUL inside a string is the reader's own error.
  EXPECT_FALSE(db().import_json("[{\"title\":\"a\0b\"}]"s));
  EXPECT_TRUE(db().list()->empty());
}

// An import that fails anywhere leaves the store as it was: notes, tags, the search index, the
// sync clocks and the history, also when the failure comes after whole batches of notes, their
// tags and the edits went in (statements that succeeded, which only the transaction undoes), and
// when a large import fails in a later chunk or its last step, after earlier chunks committed.
TEST_F(Exchange, ImportIsAllOrNothingWhereverItFails) {
  const Note kept = make("kept", "kept body");
  ASSERT_TRUE(db().add_tag(kept.id, "old"));
  auto counts = [&] {
    return raw_query(path_,
                     "SELECT (SELECT count(*) FROM notes) || ' ' || (SELECT count(*) FROM tags)"
                     " || ' ' || (SELECT count(*) FROM notes_fts) || ' ' ||"
                     " (SELECT count(*) FROM sync_clock) || ' ' ||"
                     " (SELECT count(*) FROM note_history) || ' ' ||"
                     " (SELECT count(*) FROM import_journal) || ' ' ||"
                     " (SELECT group_concat(vector) FROM sync_clock)");
  };
  const std::string before = counts();
  // 1,700 notes: four batches of inserts in one transaction; 5,000: three chunks of their own.
  // Each note has two tags.
  auto entries = [](int count = 1700) {
    std::vector<InNote> v;
    for (int i = 0; i < count; ++i) {
      InNote n;
      n.id = "n" + std::to_string(i);
      n.title = "title " + std::to_string(i);
      n.body = "word" + std::to_string(i);
      n.tags = std::vector<std::string>{"t" + std::to_string(i % 7), "all"};
      v.push_back(std::move(n));
    }
    return v;
  };
  auto edit_of_kept = [&] {
    InNote e;
    e.id = kept.id;
    e.title = "edited";
    e.body = "edited body";
    e.tags = std::vector<std::string>{"new"};
    return std::vector<InNote>{std::move(e)};
  };
  const struct {
    const char* where;
    const char* trigger;
    bool with_edit;
    int notes = 1700;
  } cases[] = {
      {"a note of the first batch",
       "BEFORE INSERT ON notes WHEN new.id = 'n3' BEGIN SELECT RAISE(ABORT, 'refused'); END",
       false},
      {"a note of the last batch",
       "BEFORE INSERT ON notes WHEN new.id = 'n1650' BEGIN SELECT RAISE(ABORT, 'refused'); END",
       false},
      {"a tag of a later batch",
       "BEFORE INSERT ON tags WHEN new.note_id = 'n1234' AND new.tag = 'all'"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END",
       false},
      {"the last tag of the last note",
       "BEFORE INSERT ON tags WHEN new.note_id = 'n1699' AND new.tag = 'all'"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END",
       false},
      {"a note after an edit went in",
       "BEFORE INSERT ON notes WHEN new.id = 'n1200' BEGIN SELECT RAISE(ABORT, 'refused'); END",
       true},
      {"the tags of an edit",
       "BEFORE INSERT ON tags WHEN new.tag = 'new' BEGIN SELECT RAISE(ABORT, 'refused'); END",
       true},
      {"a note of the third chunk",
       "BEFORE INSERT ON notes WHEN new.id = 'n4500' BEGIN SELECT RAISE(ABORT, 'refused'); END",
       false, 5000},
      {"a tag of the second chunk",
       "BEFORE INSERT ON tags WHEN new.note_id = 'n2500' AND new.tag = 'all'"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END",
       false, 5000},
      {"the last step's edit, after every chunk",
       "BEFORE INSERT ON tags WHEN new.tag = 'new' BEGIN SELECT RAISE(ABORT, 'refused'); END", true,
       5000},
  };
  for (const auto& c : cases) {
    raw_exec(path_, std::string("CREATE TRIGGER refuse ") + c.trigger + ";");
    auto r = db().import_notes_with_edits(entries(c.notes),
                                          c.with_edit ? edit_of_kept() : std::vector<InNote>{});
    raw_exec(path_, "DROP TRIGGER refuse;");
    ASSERT_FALSE(r) << c.where;
    EXPECT_EQ(r.error().message, "refused") << c.where;
    EXPECT_EQ(counts(), before) << c.where;
    const Note after = db().get(kept.id)->value();
    EXPECT_EQ(after.title, "kept") << c.where;
    EXPECT_EQ(after.tags, std::vector<std::string>{"old"}) << c.where;
    EXPECT_EQ(db().search("word1")->size(), 0u) << c.where;
  }
  // The store still works afterwards (no transaction left open), and the same import goes in.
  auto done = db().import_notes_with_edits(entries(), edit_of_kept());
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->added, 1700);
  EXPECT_EQ(done->updated, 1);
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM notes_fts"), "1701");
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM tags"), "3401");
}

// An import's edit of a note of the store: the file's text, tags and pin, the replaced text as
// a history state, the later of the two times (else now), the search index and the sync queue
// following; an edit whose note is in the Trash or gone becomes a note of its own.
TEST_F(Exchange, ImportEditsNotesOfTheStore) {
  db().set_clock([] { return std::int64_t{5000}; });
  const Note a = make("a", "alpha");
  ASSERT_TRUE(db().add_tag(a.id, "keep"));
  ASSERT_TRUE(db().add_tag(a.id, "drop"));
  const Note b = make("b", "beta");
  const Note gone = make("gone", "");
  const Note trashed = make("trashed", "in the trash");
  ASSERT_TRUE(db().trash_note(trashed.id, 5000));
  ASSERT_TRUE(db().delete_note(gone.id));
  set_updated(a.id, 3000);
  set_updated(b.id, 3000);
  raw_exec(path_, "UPDATE sync_clock SET pending = 0");
  db().set_clock([] { return std::int64_t{9000}; });

  auto edit = [](const std::string& id, const char* title, std::int64_t updated) {
    InNote e;
    e.id = id;
    e.title = title;
    e.body = std::string(title) + " zebra";
    e.tags = std::vector<std::string>{"Keep", "new"};
    e.pinned = true;
    e.updated_at = updated;
    return e;
  };
  std::vector<InNote> edits;
  edits.push_back(edit(a.id, "a2", 4000));        // later than the note's: kept
  edits.push_back(edit(b.id, "b2", 2000));        // earlier: now
  edits.push_back(edit(gone.id, "gone2", 4000));  // deleted: added under its id
  edits.push_back(edit(trashed.id, "t2", 4000));  // in the Trash: added under a new id
  auto done = db().import_notes_with_edits({}, std::move(edits));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->updated, 2);
  EXPECT_EQ(done->added, 2);

  const Note a2 = db().get(a.id)->value();
  EXPECT_EQ(a2.title, "a2");
  EXPECT_EQ(a2.body, "a2 zebra");
  EXPECT_TRUE(a2.pinned);
  EXPECT_EQ(a2.tags, (std::vector<std::string>{"keep", "new"}));
  EXPECT_EQ(a2.created_at, a.created_at);
  EXPECT_EQ(a2.updated_at, 4000);
  EXPECT_EQ(db().get(b.id)->value().updated_at, 9000);
  // The replaced text is the newest state of the history.
  auto states = db().note_history(a.id);
  ASSERT_FALSE(states->empty());
  auto replaced = db().get_revision(a.id, (*states)[0].revision);
  EXPECT_EQ(replaced->value().body, "alpha");
  EXPECT_EQ(replaced->value().tags, (std::vector<std::string>{"drop", "keep"}));
  // The trashed note stays as it was; its file's text is a note of its own.
  const Note t = db().get(trashed.id)->value();
  EXPECT_EQ(t.body, "in the trash");
  EXPECT_TRUE(t.trashed_at);
  EXPECT_EQ(db().get(gone.id)->value().title, "gone2");
  EXPECT_EQ(db().search("zebra")->size(), 4u);
  EXPECT_EQ(db().search("alpha")->size(), 0u);
  // Each edited or added note is queued once; nothing else is.
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM sync_clock WHERE pending = 1"), "4");
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM sync_clock WHERE note_id = '" + trashed.id +
                                 "' AND pending = 1"),
            "0");
}

// `count` notes with ids prefix0, prefix1, …, each with a tag.
std::vector<InNote> numbered(int count, const std::string& prefix) {
  std::vector<InNote> v;
  for (int i = 0; i < count; ++i) {
    InNote n;
    n.id = prefix + std::to_string(i);
    n.title = "title " + std::to_string(i);
    n.body = "imported text " + std::to_string(i);
    n.tags = std::vector<std::string>{"imported"};
    v.push_back(std::move(n));
  }
  return v;
}

// Holds the import lock of a store file as another import would, until destroyed.
class HeldImportLock {
 public:
  explicit HeldImportLock(const std::filesystem::path& db_file)
      : fd_(::open((db_file.string() + "-import.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                   0600)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldImportLock() { ::close(fd_); }
  HeldImportLock(const HeldImportLock&) = delete;
  HeldImportLock& operator=(const HeldImportLock&) = delete;

 private:
  int fd_;
};

// A process killed in the middle of a large import leaves its committed chunks and their
// journal; the next opening of the file deletes them (leaving no deletion for sync to send),
// but not while another import holds the lock; and so does the next large import.
TEST_F(Exchange, AKilledImportIsUndoneByTheNextOpeningOrImport) {
  const Note kept = make("kept", "kept body");
  const std::string state_query =
      "SELECT (SELECT count(*) FROM notes) || ' ' || (SELECT count(*) FROM tags) || ' ' ||"
      " (SELECT count(*) FROM notes_fts) || ' ' || (SELECT count(*) FROM sync_clock) || ' ' ||"
      " (SELECT count(*) FROM import_journal)";
  const std::string before = raw_query(path_, state_query);
  // Imports 5,000 notes in another process, which is killed once the first chunk is written.
  auto killed_import = [&] {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto db = Db::open(path_);
      if (!db) std::_Exit(1);
      (void)db->import_notes(numbered(5000, "k"), [](std::int64_t done, std::int64_t total) {
        if (done > 0 && done < total) ::kill(::getpid(), SIGKILL);
      });
      std::_Exit(1);  // the import ended: not what this test needs
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(raw_query(path_, "SELECT count(*) FROM import_journal"), "2000");
    ASSERT_EQ(raw_query(path_, "SELECT count(*) FROM notes"), "2001");
  };
  killed_import();
  db_.reset();
  {
    // Another import holds the lock: its notes are left alone.
    HeldImportLock other(path_);
    auto opened = Db::open(path_);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->list()->size(), 2001u);
    EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM import_journal"), "2000");
  }
  {
    auto opened = Db::open(path_);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(raw_query(path_, state_query), before);
    EXPECT_EQ(opened->get(kept.id)->value().body, "kept body");
    EXPECT_EQ((std::filesystem::status(path_.string() + "-import.lock").permissions() &
               std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  db_.emplace(Db::open(path_).value());
  killed_import();
  // The next large import finds the journal and removes what it lists before it writes.
  auto done = db().import_notes(numbered(3000, "m"));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, 3000);
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM notes WHERE id LIKE 'k%'"), "0");
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM sync_clock WHERE note_id LIKE 'k%'"), "0");
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM notes"), "3001");
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM import_journal"), "0");
}

// Between the chunks of a large import, the notes written so far can be read but are not in
// the sync queue; once the import has ended they are queued like any other new note.
TEST_F(Exchange, SyncLeavesOutTheNotesOfAnImportUnderWay) {
  const Note kept = make("kept", "");
  std::vector<std::string> queued_between;
  std::vector<std::string> every_between;
  std::size_t listed_between = 0;
  auto ids = [](const Result<SyncQueue>& q) {
    std::vector<std::string> out;
    for (const SyncRecord& r : q->records) out.push_back(r.id);
    return out;
  };
  auto done = db().import_notes(numbered(4500, "n"), [&](std::int64_t d, std::int64_t total) {
    if (d == 0 || d == total || !queued_between.empty()) return;
    auto queued = db().queued_sync_records();
    auto every = db().all_sync_records();
    ASSERT_TRUE(queued && every);
    queued_between = ids(queued);
    every_between = ids(every);
    listed_between = db().list()->size();
  });
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(listed_between, 2001u);
  EXPECT_EQ(queued_between, std::vector<std::string>{kept.id});
  EXPECT_EQ(every_between, std::vector<std::string>{kept.id});
  auto after = db().queued_sync_records();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->records.size(), 4501u);
}

// A save on another connection of the same file, made while a large import runs, goes in
// between two chunks, and the import still ends with all its notes; the second connection's
// opening leaves the import's journal alone.
TEST_F(Exchange, ASaveFromAnotherConnectionGoesInDuringALargeImport) {
  const Note kept = make("kept", "before");
  std::promise<void> first_chunk;
  std::promise<void> saved;
  std::shared_future<void> saved_done = saved.get_future().share();
  bool waited = true;
  std::thread importer([&] {
    bool told = false;
    auto done = db().import_notes(numbered(9000, "n"), [&](std::int64_t d, std::int64_t total) {
      if (told || d == 0 || d == total) return;
      told = true;
      first_chunk.set_value();
      // The save is made while the import has chunks left to write.
      waited = saved_done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    });
    EXPECT_TRUE(done) << done.error().message;
    if (done) {
      EXPECT_EQ(*done, 9000);
    }
  });
  first_chunk.get_future().wait();
  {
    auto other = Db::open(path_);
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM import_journal"), "2000");
    auto r = other->update(kept.id, "kept", "saved during the import", false);
    EXPECT_TRUE(r && *r) << (r ? "" : r.error().message);
  }
  saved.set_value();
  importer.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(db().get(kept.id)->value().body, "saved during the import");
  EXPECT_EQ(db().list()->size(), 9001u);
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM import_journal"), "0");
}

TEST_F(Exchange, HostileDocumentsDoNotCrash) {
  const std::string deep_array(100000, '[');
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 50000; ++i) s += "{\"a\":";
    return s;
  }();
  for (const std::string& doc : {deep_array, deep_object, "{\"notes\": [" + deep_array}) {
    auto r = db().import_json(doc);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::regex_search(r.error().message, std::regex("line 1, column \\d+")))
        << r.error().message;
  }
  // Nesting within the limit inside an ignored member is fine.
  const std::string nested = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(db().import_json(R"({"extra": )" + nested + R"(, "notes": [{"title": "ok"}]})").value(),
            1);
  // Random bytes and a very long string.
  std::string noise;
  for (int i = 0; i < 20000; ++i) noise += static_cast<char>((i * 2654435761u) >> 13);
  EXPECT_FALSE(db().import_json(noise));
  const std::string long_text(5'000'000, 'x');
  EXPECT_EQ(db().import_json(R"([{"id": "long", "body": ")" + long_text + R"("}])").value(), 1);
  EXPECT_EQ(db().get("long")->value().body.size(), long_text.size());
  // A title that long is beyond the limits of a note: the note is left out.
  EXPECT_EQ(db().import_json(R"([{"id": "title", "title": ")" + long_text + R"("}])").value(), 0);
  EXPECT_FALSE(db().get("title")->has_value());
}

TEST_F(Exchange, IllFormedUtf8ExportsWithReplacement) {
  const Note n = make("x", "");
  raw_exec(path_, "UPDATE notes SET title = CAST(X'41FF42' AS TEXT) WHERE id = '" + n.id + "'");
  auto doc = db().export_json();
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->find("\"title\": \"A\uFFFDB\""), std::string::npos);
  EXPECT_TRUE(nlohmann::json::accept(*doc));
}

}  // namespace
}  // namespace plim::store::test
