// Note record, basic operations and tag operations.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/json_text.hpp"
#include "store_fixture.hpp"

namespace plim::store::test {
namespace {

using Notes = StoreTest;

// Order and repeats are kept, so comparing the result with an expected list checks the sequence as
// well as the members.
std::vector<std::string> ids(const std::vector<Note>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.id);
  return out;
}

TEST_F(Notes, NewNoteAndItsJson) {
  auto n = db().create();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->title, "");
  EXPECT_EQ(n->body, "");
  EXPECT_TRUE(n->tags.empty());
  EXPECT_FALSE(n->pinned);
  EXPECT_EQ(n->created_at, n->updated_at);
  // The text is put together by hand so that key order is checked too: a plain nlohmann::json
  // object sorts its keys, which would put "body" first instead of "id".
  const std::string expected = R"({"id":")" + n->id + R"(","title":"","body":"","tags":[],)" +
                               R"("pinned":false,"created_at":)" + std::to_string(n->created_at) +
                               R"(,"updated_at":)" + std::to_string(n->updated_at) + "}";
  EXPECT_EQ(to_json(*n).dump(), expected);
  auto got = db().get(n->id);
  // The outer test is for a call that failed, the inner one for a note that is not there; **got
  // may be read only after both.
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(to_json(**got), to_json(*n));
}

// An unknown id is a normal answer: each call succeeds and gives nullopt, false or an empty tag
// list.
TEST_F(Notes, MissingNoteIsNotAnError) {
  EXPECT_EQ(db().get("nope").value(), std::nullopt);
  EXPECT_EQ(db().update("nope", "t", "b", true).value(), std::nullopt);
  EXPECT_EQ(db().delete_note("nope").value(), false);
  EXPECT_TRUE(db().remove_tag("nope", "x").value().empty());
  EXPECT_TRUE(db().list()->empty());
}

TEST_F(Notes, ListOrderPinnedThenNewest) {
  const Note old_pinned = make("p", "", true);
  const Note a = make("a", "");
  const Note b = make("b", "");
  // Times are set by hand so that the order does not depend on how quickly the notes were made.
  // The pinned note gets the oldest time, 1, and must still come first, ahead of 200 and 100.
  set_updated(old_pinned.id, 1);
  set_updated(a.id, 100);
  set_updated(b.id, 200);
  EXPECT_EQ(ids(*db().list()), (std::vector<std::string>{old_pinned.id, b.id, a.id}));
  // Updating with unchanged values moves a note to the top of its group.
  ASSERT_TRUE(db().update(a.id, "a", "", false));
  // The update gave a the current time, far above b's 200, yet a stays below the pinned note
  // because pinning outranks time.
  EXPECT_EQ(ids(*db().list()), (std::vector<std::string>{old_pinned.id, a.id, b.id}));
}

TEST_F(Notes, UpdateReplacesFieldsAndKeepsCreatedAndTags) {
  const Note n = make("t", "b");
  ASSERT_TRUE(db().add_tag(n.id, "keep"));
  // Moving updated_at back to 5 makes the later "greater than" check hold even when creation and
  // update fall on the same clock reading.
  set_updated(n.id, 5);
  auto u = db().update(n.id, "Title ✓", "line1\nline2", true);
  ASSERT_TRUE(u && u->has_value());
  const Note& got = **u;
  EXPECT_EQ(got.title, "Title ✓");
  EXPECT_EQ(got.body, "line1\nline2");
  EXPECT_TRUE(got.pinned);
  EXPECT_EQ(got.created_at, n.created_at);
  EXPECT_GT(got.updated_at, 5);
  EXPECT_EQ(got.tags, std::vector<std::string>{"keep"});
}

TEST_F(Notes, DeleteTwice) {
  const Note n = make("x", "");
  ASSERT_TRUE(db().add_tag(n.id, "t"));
  EXPECT_EQ(db().delete_note(n.id).value(), true);
  EXPECT_EQ(db().delete_note(n.id).value(), false);
  // The tag went with the note, so removing it afterwards gives an empty list and no error.
  EXPECT_TRUE(db().remove_tag(n.id, "t")->empty());
}

TEST_F(Notes, ListReadsTagsOfManyNotes) {
  // Enough notes to take the one-query path for tags; each note gets its own tags, sorted.
  std::vector<std::string> made;
  for (int i = 0; i < 60; ++i) {
    const Note n = make("n" + std::to_string(i), "");
    made.push_back(n.id);
    // Every third note stays without tags, which leaves 20 untagged notes among 40 with two tags
    // each. A tag list that slips to a neighbouring note would show, since the tags carry the
    // note's number.
    if (i % 3 != 0) {
      // The "z" tag goes in before the "a" tag, so insertion order differs from sorted order.
      ASSERT_TRUE(db().add_tag(n.id, "z" + std::to_string(i)));
      ASSERT_TRUE(db().add_tag(n.id, "a" + std::to_string(i)));
    }
  }
  auto all = db().list();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 60u);
  for (const Note& n : *all) {
    auto single = db().get(n.id);
    ASSERT_TRUE(single && single->has_value());
    EXPECT_EQ(n.tags, (*single)->tags) << n.title;
  }
}

// The text answers are the notes' JSON, whatever the rows hold: tags or none, pinned or not,
// ill-formed UTF-8, and a body stored as a blob with a zero byte inside.
TEST_F(Notes, ListAndSearchAsTextAreTheNotesWritten) {
  EXPECT_EQ(db().list_json().value(), "[]");
  for (int i = 0; i < 40; ++i) {
    // Quotes and a newline in the body force JSON escaping. Pinning and tag count vary separately:
    // note 7 is pinned and has three tags (7 % 4), note 8 is unpinned and has none.
    const Note n =
        make("note " + std::to_string(i), "body \"quoted\"\n" + std::to_string(i), i % 7 == 0);
    for (int t = 0; t < i % 4; ++t) ASSERT_TRUE(db().add_tag(n.id, "tag" + std::to_string(t)));
  }
  const Note odd = make("odd", "");
  ASSERT_TRUE(db().add_tag(odd.id, "x"));
  // Raw SQL is needed to store these values: the cast keeps the bytes as text without checking
  // them, while the body, having no cast, stays a blob.
  raw_exec(path_,
           "UPDATE notes SET title = CAST(X'61FF62' AS TEXT), body = X'610062' WHERE id = '" +
               odd.id + "'; INSERT INTO tags VALUES ('" + odd.id + "', CAST(X'E282' AS TEXT));");
  EXPECT_EQ(db().list_json().value(), notes_json_text(db().list().value()));
  for (const char* q : {"", "note", "tag1", "zebra", "a"}) {
    EXPECT_EQ(db().search_json(q).value(), notes_json_text(db().search(q).value())) << q;
  }
}

// A list in parts holds the whole list's notes in order, for every size of part.
TEST_F(Notes, ListInPartsJoinsToTheWholeList) {
  // An empty store gives one part holding an empty array, not an empty list of parts.
  EXPECT_EQ(db().list_json_parts(3).value(), std::vector<std::string>{"[]"});
  for (int i = 0; i < 7; ++i) {
    const Note n =
        make("note " + std::to_string(i), "**body** _" + std::to_string(i) + "_", i == 4);
    if (i % 3 == 0) {
      ASSERT_TRUE(db().add_tag(n.id, "t"));
    }
  }
  const auto whole = nlohmann::json::parse(db().list_json().value());
  // The sizes lie around the seven notes: 6 leaves a remainder of one, 7 fills one part exactly, 8
  // leaves it short. Size 0 must act as size 1.
  for (std::size_t size : {0, 1, 2, 3, 6, 7, 8, 1000}) {
    SCOPED_TRACE(size);
    const auto parts = db().list_json_parts(size).value();
    const std::size_t per = std::max<std::size_t>(size, 1);
    // This is division rounded up: 7 notes in parts of 3 give (7 + 2) / 3 = 3 parts, holding 3, 3
    // and 1.
    EXPECT_EQ(parts.size(), (whole.size() + per - 1) / per);
    nlohmann::json joined = nlohmann::json::array();
    for (const std::string& part : parts) {
      const auto notes = nlohmann::json::parse(part);
      EXPECT_TRUE(!notes.empty() && notes.size() <= per);
      for (const auto& n : notes) joined.push_back(n);
    }
    EXPECT_EQ(joined, whole);
  }
  // With previews: the same notes, each with its preview in place of its body.
  nlohmann::json expected = whole;
  for (auto& n : expected) {
    std::string scratch;
    // The preview is copied into its own string while the temporary body still lives, so a result
    // pointing into that body or into scratch stays valid.
    const std::string preview(list_preview(n["body"].get<std::string>(), scratch));
    n.erase("body");
    n["preview"] = preview;
  }
  nlohmann::json joined = nlohmann::json::array();
  const auto with_previews = db().list_json_parts(3, NoteText::kPreview).value();
  for (const std::string& part : with_previews) {
    for (const auto& n : nlohmann::json::parse(part)) joined.push_back(n);
  }
  EXPECT_EQ(joined, expected);
}

TEST_F(Notes, TagsAreNormalisedSortedAndUnique) {
  const Note n = make("x", "");
  set_updated(n.id, 5);
  EXPECT_EQ(db().add_tag(n.id, "b").value(), std::vector<std::string>{"b"});
  // Outer spaces are trimmed, letters lowered and the inner space becomes a hyphen.
  EXPECT_EQ(db().add_tag(n.id, "  Project X ").value(),
            (std::vector<std::string>{"b", "project-x"}));
  EXPECT_EQ(db().add_tag(n.id, "a").value(), (std::vector<std::string>{"a", "b", "project-x"}));
  set_updated(n.id, 5);
  // An existing tag adds no row but still moves updated_at.
  EXPECT_EQ(db().add_tag(n.id, "B").value(), (std::vector<std::string>{"a", "b", "project-x"}));
  EXPECT_GT(db().get(n.id).value()->updated_at, 5);
}

TEST_F(Notes, EmptyTagChangesNothing) {
  const Note n = make("x", "");
  ASSERT_TRUE(db().add_tag(n.id, "work"));
  set_updated(n.id, 5);
  // The last value is the ideographic space, so blank means more than ASCII spaces.
  for (const char* blank : {"", "   ", "\u3000"}) {
    EXPECT_EQ(db().add_tag(n.id, blank).value(), std::vector<std::string>{"work"});
  }
  EXPECT_EQ(db().get(n.id).value()->updated_at, 5);
  // On an unknown note an empty tag is still no error.
  EXPECT_TRUE(db().add_tag("nope", " ").value().empty());
}

// Unlike a blank tag, a real one reaches the insert, where the foreign key rejects it. SQLite by
// default enforces such keys only on connections that turn them on, so this also covers that
// setting.
TEST_F(Notes, AddTagToUnknownNoteFails) {
  auto r = db().add_tag("nope", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "FOREIGN KEY constraint failed");
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM tags"), "0");
}

TEST_F(Notes, RemoveTagMatchesStoredFormExactly) {
  const Note n = make("x", "");
  ASSERT_TRUE(db().add_tag(n.id, "work"));
  ASSERT_TRUE(db().add_tag(n.id, "home"));
  set_updated(n.id, 5);
  // The tag to remove is not normalised as add_tag does it: "Work" matches nothing and both tags
  // stay, yet updated_at still moves.
  EXPECT_EQ(db().remove_tag(n.id, "Work").value(), (std::vector<std::string>{"home", "work"}));
  EXPECT_GT(db().get(n.id).value()->updated_at, 5);
  EXPECT_EQ(db().remove_tag(n.id, "work").value(), std::vector<std::string>{"home"});
}

// Text written by another tool may not be UTF-8; reading it back must still give JSON.
TEST_F(Notes, IllFormedUtf8ReadsBackAsJson) {
  const Note n = make("x", "");
  raw_exec(path_,
           "UPDATE notes SET title = CAST(X'61FF62' AS TEXT), body = CAST(X'C3' AS TEXT)"
           " WHERE id = '" +
               n.id +
               "';"
               "INSERT INTO tags VALUES ('" +
               n.id + "', CAST(X'E282' AS TEXT));");
  auto got = db().get(n.id);
  ASSERT_TRUE(got && got->has_value());
  std::string dumped;
  // By default dump() throws on ill-formed UTF-8, so the bad bytes must be replaced before this
  // point.
  ASSERT_NO_THROW(dumped = to_json(**got).dump());
  // A sequence cut short becomes a single replacement character, also when two of its bytes are
  // present, as in the tag.
  EXPECT_NE(dumped.find(R"("title":"a�b","body":"�","tags":["�"])"), std::string::npos) << dumped;
  auto all = db().list();
  ASSERT_TRUE(all);
  ASSERT_NO_THROW((void)to_json(all->front()).dump());
}

// Arguments that are not UTF-8 are stored as given and read back as JSON with replacements.
TEST_F(Notes, IllFormedUtf8Arguments) {
  const Note n = make("x", "");
  auto u = db().update(n.id, "t\xff", "b\xc3", false);
  ASSERT_TRUE(u && u->has_value());
  // The note itself keeps the raw byte; the replacement appears only in its JSON.
  EXPECT_EQ((*u)->title, "t\xff");
  EXPECT_EQ(to_json(**u)["title"], "t\uFFFD");
  // Tags differ from titles: the replacement is already in the tag list that add_tag returns.
  EXPECT_EQ(db().add_tag(n.id, "A\xff").value(), std::vector<std::string>{"a\uFFFD"});
  // Only success is required here, not particular matches: the queries are a bad byte alone, one
  // after a letter, and one after a valid two-byte character with a second word following.
  for (const char* q : {"\xff", "t\xff", "\xc3\xa9\xff x"}) {
    auto r = db().search(q);
    ASSERT_TRUE(r) << r.error().message;
  }
  EXPECT_FALSE(db().get("\xff\xfe").value().has_value());
}

}  // namespace
}  // namespace plim::store::test
