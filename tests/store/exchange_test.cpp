// Duplicate, the export document, and import with its shape rules and rollback.
#include <regex>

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

TEST_F(Exchange, ImportRollsBackOnDatabaseFailure) {
  const Note kept = make("kept", "");
  raw_exec(path_,
           "CREATE TRIGGER refuse BEFORE INSERT ON notes WHEN new.title = 'boom' BEGIN"
           " SELECT RAISE(ABORT, 'boom refused'); END;");
  auto r = db().import_json(R"([{"title": "a", "tags": ["t"]}, {"title": "boom"}])");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "boom refused");
  auto all = db().list();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].id, kept.id);
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM tags"), "0");
  // The store still works afterwards (no transaction left open).
  EXPECT_EQ(db().import_json(R"([{"title": "fine"}])").value(), 1);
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
