// Search: the word block, the substring fallback, the tag block, their order and escaping.
#include "store_fixture.hpp"

namespace plim::store::test {
namespace {

class Search : public StoreTest {
 protected:
  std::vector<std::string> titles(std::string_view query) {
    auto r = db().search(query);
    EXPECT_TRUE(r.has_value()) << query << ": " << (r ? "" : r.error().message);
    std::vector<std::string> out;
    if (r) {
      for (const auto& n : *r) out.push_back(n.title);
    }
    return out;
  }
  // Each note gets a distinct updated_at so that orders are fixed: later notes are newer.
  Note note(const std::string& title, const std::string& body, bool pinned = false,
            std::vector<std::string> tags = {}) {
    Note n = make(title, body, pinned);
    for (const auto& t : tags) EXPECT_TRUE(db().add_tag(n.id, t));
    set_updated(n.id, ++clock_);
    return n;
  }
  std::int64_t clock_ = 1000;
};

using V = std::vector<std::string>;

TEST_F(Search, BlankQueryListsEverything) {
  note("one", "", true);
  note("two", "");
  note("three", "");
  for (const char* q : {"", "   ", "\t\u3000"}) EXPECT_EQ(titles(q), (V{"one", "three", "two"}));
}

TEST_F(Search, Matches) {
  note("Meet the team", "");
  note("Agenda", "meeting at noon");
  note("alpha only", "");
  note("beta", "and alpha");
  note("Percent", "100%% sure");
  note("Single", "50% off");
  note("Café notes", "crème brûlée");
  note("Plans", "the to-do list");
  note("Logic", "cats AND dogs");
  struct Case {
    std::string query;
    V expected;
  };
  const Case cases[] = {
      {"meet", {"Agenda", "Meet the team"}},  // prefix and case folding
      {"alpha beta", {"beta"}},               // every word, in title or body
      {"beta alpha", {"beta"}},
      {"%%", {"Percent"}},  // no word: escaped substring search
      {"%", {"Single", "Percent"}},
      {"café", {"Café notes"}},
      {"CRÈME", {"Café notes"}},
      {"to-do", {"Plans"}},        // hyphen: quoted, no syntax error
      {"AND", {"Logic", "beta"}},  // operator word as a plain word
      {"\"unterminated", {}},
      {"NEAR(a b)", {}},
      {"zzzz", {}},
      {"_", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(titles(c.query), c.expected) << c.query;
}

TEST_F(Search, TagBlockComesAfterWordBlock) {
  note("pinned by tag", "", true, {"project-x"});
  note("project plan", "");
  note("both", "project", false, {"project-y"});
  note("plain", "nothing");
  // Words first (pinned first, newest first), then notes found only through a tag.
  EXPECT_EQ(titles("proj"), (V{"both", "project plan", "pinned by tag"}));
  // Several words never match a tag (stored tags hold no whitespace).
  EXPECT_EQ(titles("project x"), V{});
  // Tags are matched as substrings with the pattern escaped.
  EXPECT_EQ(titles("t-x"), V{"pinned by tag"});
}

TEST_F(Search, TagSubstringIsEscaped) {
  note("a", "", false, {"100%"});
  note("b", "", false, {"1000"});
  note("c", "", false, {"a_b"});
  note("d", "", false, {"axb"});
  EXPECT_EQ(titles("0%"), V{"a"});
  EXPECT_EQ(titles("a_b"), V{"c"});
}

TEST_F(Search, ChangesNothing) {
  const Note n = note("Gamma", "delta");
  const auto before = db().get(n.id)->value().updated_at;
  EXPECT_EQ(titles("gamma"), V{"Gamma"});
  EXPECT_EQ(db().get(n.id)->value().updated_at, before);
}

TEST_F(Search, ResultsCarryTags) {
  // Over the threshold where tags are read in one query: every note keeps its own tags.
  for (int i = 0; i < 50; ++i)
    note("common " + std::to_string(i), "", false, {"t" + std::to_string(i)});
  auto r = db().search("common");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 50u);
  for (const Note& n : *r) {
    EXPECT_EQ(n.tags, std::vector<std::string>{"t" + n.title.substr(7)});
  }
}

// Few and many matches take different paths to the same order: the list order, where notes
// with equal pinned flag and time keep a fixed order.
TEST_F(Search, WordBlockFollowsListOrderForFewAndManyMatches) {
  for (const int count : {12, 450}) {
    for (int i = 0; i < count; ++i) make("common " + std::to_string(i), "", i % 7 == 0);
    raw_exec(path_, "UPDATE notes SET updated_at = 1000 + rowid % 3");  // many share a time
    for (const char* q : {"common", "comm"}) {
      auto all = db().list();
      auto found = db().search(q);
      ASSERT_TRUE(all && found);
      ASSERT_EQ(found->size(), all->size()) << q;
      for (std::size_t i = 0; i < all->size(); ++i) {
        EXPECT_EQ((*found)[i].id, (*all)[i].id) << q << " at " << i;
      }
    }
    const auto made = db().list();
    for (const Note& n : *made) ASSERT_TRUE(db().delete_note(n.id).value());
  }
}

}  // namespace
}  // namespace plim::store::test
