// Searching for ids answers exactly the notes of the full search, in the order the page lists
// them (the full search's order sorted stably by time, newest first), on a generated store with
// ties, pinned notes, tags-only matches and every kind of typed word.
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>

#include "store/json_text.hpp"
#include "store_fixture.hpp"

namespace plim::store::test {
namespace {

// Builds the same set of notes before each test, then uses the ordinary search as the reference
// for the id search. One helper runs both on a query, puts the reference into time order and
// compares first the ids, then the JSON text of several pages. One test sends the whole query
// table through that helper. The other calls it again after each group of writes, so an order kept
// from an earlier call would show up as a difference.
class SearchIds : public StoreTest {
 protected:
  // 700 notes (above the word block's few-matches path) from a small vocabulary, many of them
  // sharing their time, one in nine pinned, one in four tagged.
  void SetUp() override {
    // Has to come first: it opens the store that db() dereferences further down.
    StoreTest::SetUp();
    // The 20 entries must match pick(20) below; with a shorter list the picks would read past its
    // end.
    const char* words[] = {"meeting", "meet",  "budget", "to-do", "todo", "garden",  "AND",
                           "or",      "NOT",   "mango",  "b",     "bank", "ünïcode", "x_y",
                           "release", "notes", "1984",   "100%",  "a.b",  "plan"};
    // Six entries, matching pick(6). No title or body word contains "work" or "mangos", so those
    // queries can match through a tag only.
    const char* tags[] = {"work", "home", "project-x", "mangos", "100%", "b_c"};
    // A fixed seed with a plain remainder gives the same notes on every run, so a failing query
    // can be repeated.
    std::mt19937 rng(5);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    nlohmann::json notes = nlohmann::json::array();
    for (int i = 0; i < 700; ++i) {
      std::string title, body;
      // n is drawn once, in the loop's initialiser, giving one to three words; the body gets zero
      // to seven, so some notes have no body.
      for (std::size_t w = 0, n = 1 + pick(3); w < n; ++w)
        title += std::string(words[pick(20)]) + " ";
      for (std::size_t w = 0, n = pick(8); w < n; ++w) body += std::string(words[pick(20)]) + " ";
      nlohmann::json t = nlohmann::json::array();
      if (i % 4 == 0) t.push_back(tags[pick(6)]);
      // Multiples of 12 are also multiples of 4, so these notes draw a second tag, which may equal
      // the first.
      if (i % 12 == 0) t.push_back(tags[pick(6)]);
      // Times span only 2000 to 2039, so 700 notes must share them, about 17 to each value.
      notes.push_back({{"id", "n" + std::to_string(i)},
                       {"title", title},
                       {"body", body},
                       {"tags", t},
                       {"pinned", i % 9 == 0},
                       {"created_at", 1000},
                       {"updated_at", 2000 + static_cast<int>(pick(40))}});
    }
    auto added = db().import_json(nlohmann::json{{"notes", notes}}.dump());
    ASSERT_TRUE(added) << added.error().message;
    ASSERT_EQ(*added, 700);
  }

  void expect_same(std::string_view query) {
    auto full = db().search(query);
    auto ids = db().search_ids(query);
    // Both searches must succeed or both fail; a shared failure passes only with the same message.
    ASSERT_EQ(full.has_value(), ids.has_value()) << query;
    if (!full) {
      EXPECT_EQ(full.error().message, ids.error().message) << query;
      return;
    }
    // Stability matters for ties: pinned 2005, 2010, unpinned 2005 becomes 2010, pinned 2005,
    // unpinned 2005. Pinning thus decides only among equal times.
    std::stable_sort(full->begin(), full->end(),
                     [](const Note& a, const Note& b) { return a.updated_at > b.updated_at; });
    std::vector<std::string> expected;
    for (const Note& n : *full) expected.push_back(n.id);
    EXPECT_EQ(*ids, expected) << "query '" << query << "'";
    // Pages of the answer: from an offset, at most a limit, and the total.
    const std::size_t n = expected.size();
    // With seven matches, {3, 5} yields the last four ids, while {7, 2} and {11, 1} yield an empty
    // array, still with total 7.
    for (const auto& [offset, limit] : {std::pair<std::size_t, std::size_t>{0, SIZE_MAX},
                                        {0, 3},
                                        {n / 2, 5},
                                        {n, 2},
                                        {n + 4, 1}}) {
      auto text = db().search_ids_json(query, offset, limit);
      ASSERT_TRUE(text);
      const auto from = expected.begin() + static_cast<std::ptrdiff_t>(std::min(offset, n));
      // The limit is cut to what remains before the cast, since SIZE_MAX does not fit a signed
      // offset.
      const auto to = from + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                 limit, static_cast<std::size_t>(expected.end() - from)));
      std::string want = "{\"total\":" + std::to_string(n) + ",\"ids\":";
      append_json_string_array(want, std::vector<std::string>(from, to));
      EXPECT_EQ(*text, want + "}") << query << " from " << offset;
    }
  }
};

// Covers growing prefixes, operator words, tag-only matches and input such as "%%" or "#", which
// leaves no word for the full-text expression.
const char* const kQueries[] = {"",
                                "   ",
                                "m",
                                "me",
                                "mee",
                                "meet",
                                "meeting",
                                "MEET",
                                "b",
                                "ba",
                                "bu",
                                "budget meet",
                                "meet budget",
                                "to-do",
                                "to",
                                "todo",
                                "AND",
                                "and",
                                "OR",
                                "NOT",
                                "meet OR budget",
                                "meet NOT garden",
                                "ü",
                                "ünï",
                                "unicode",
                                "x_y",
                                "x",
                                "1",
                                "19",
                                "1984",
                                "100%",
                                "%",
                                "%%",
                                "#",
                                "a.b",
                                "a",
                                "work",
                                "wor",
                                "project",
                                "project-x",
                                "proj x",
                                "mango",
                                "mangos",
                                "_",
                                "b_c",
                                "nothing-matches-this",
                                "zzz",
                                "  plan  ",
                                "plan notes release",
                                "\"quoted",
                                "(",
                                "*",
                                "^",
                                "-",
                                "- -",
                                "NEAR",
                                "notes:",
                                "title:meet"};

TEST_F(SearchIds, AnswersTheFullSearchsIdsNewestFirst) {
  // A fatal assertion inside the helper leaves only the helper, so the remaining queries still
  // run.
  for (const char* q : kQueries) expect_same(q);
}

// The kept list order, read by a search or taken from a list, follows every change: this
// connection's writes and another connection's.
TEST_F(SearchIds, FollowsChangesToTheStore) {
  ASSERT_TRUE(db().list_json());  // a list also gives the order kept for searches
  expect_same("meet");
  auto created = db().create();
  ASSERT_TRUE(created);
  ASSERT_TRUE(db().update(created->id, "meet again", "", true));
  expect_same("meet");
  ASSERT_TRUE(db().delete_note("n3"));
  // "meetup" contains "meet", so n5 now matches through its tag even if its text does not.
  ASSERT_TRUE(db().add_tag("n5", "meetup"));
  expect_same("meet");
  // Time 1 is older than any imported note, so matches among these three move to the end of the
  // ids although they are now pinned.
  raw_exec(path_, "UPDATE notes SET updated_at = 1, pinned = 1 WHERE id IN ('n1', 'n2', 'n7')");
  expect_same("meet");
  expect_same("m");
  // Time 2 places n4 just ahead of the notes set to time 1. The list call then comes between this
  // outside write and the next search.
  raw_exec(path_, "UPDATE notes SET updated_at = 2 WHERE id = 'n4'");
  ASSERT_TRUE(db().list_json());
  expect_same("m");
  raw_exec(path_, "DELETE FROM notes WHERE id = 'n10'");
  // A blank query matches every note, so a leftover n10 would show in both the ids and the total.
  expect_same("");
  expect_same("b");
}

}  // namespace
}  // namespace plim::store::test
