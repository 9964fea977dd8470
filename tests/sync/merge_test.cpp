// The merge of one remote note state into the local one: every case of the folder design.
#include "sync/merge.hpp"

#include <gtest/gtest.h>

namespace plim::sync {
namespace {

Version edit(Vector v, std::string body, std::int64_t updated_at) {
  return Version{std::move(v), false, Content{"T", std::move(body), {"t"}, false, 1, updated_at}};
}
Version gone(Vector v) { return Version{std::move(v), true, {}}; }
NoteState state(Vector v, std::vector<Version> versions) {
  return NoteState{"n1", std::move(v), std::move(versions)};
}
NoteState one(Version v) { return state(v.vector, {v}); }

std::string shown_body(const NoteState& s) {
  const Version* v = shown_version(s);
  return v == nullptr ? "<deleted>" : v->content.body;
}

TEST(Merge, Cases) {
  struct Case {
    const char* name;
    NoteState local;
    NoteState remote;
    MergeKind kind;
    std::string shown;     // body shown after the merge
    std::size_t versions;  // versions kept
    std::size_t copies;    // conflict copies called for
    Vector vector;         // the resulting vector
  };
  const std::vector<Case> cases = {
      {"equal: ignored",
       one(edit({{"a", 1}}, "x", 5)),
       one(edit({{"a", 1}}, "x", 5)),
       MergeKind::kIgnore,
       "x",
       1,
       0,
       {{"a", 1}}},
      {"remote older: ignored",
       one(edit({{"a", 2}}, "new", 9)),
       one(edit({{"a", 1}}, "old", 5)),
       MergeKind::kIgnore,
       "new",
       1,
       0,
       {{"a", 2}}},
      {"remote newer: taken",
       one(edit({{"a", 1}}, "old", 5)),
       one(edit({{"a", 1}, {"b", 1}}, "new", 3)),
       MergeKind::kTake,
       "new",
       1,
       0,
       {{"a", 1}, {"b", 1}}},
      {"remote deletion after the edit: taken",
       one(edit({{"a", 1}}, "x", 5)),
       one(gone({{"a", 1}, {"b", 1}})),
       MergeKind::kTake,
       "<deleted>",
       1,
       0,
       {{"a", 1}, {"b", 1}}},
      {"note unknown here: taken",
       NoteState{"n1", {}, {}},
       one(edit({{"b", 1}}, "x", 5)),
       MergeKind::kTake,
       "x",
       1,
       0,
       {{"b", 1}}},
      {"concurrent, equal content: pointwise maximum",
       one(edit({{"a", 2}, {"b", 1}}, "same", 5)),
       one(edit({{"a", 1}, {"b", 2}}, "same", 5)),
       MergeKind::kMerge,
       "same",
       1,
       0,
       {{"a", 2}, {"b", 2}}},
      {"concurrent: the later edit is shown, the other copied",
       one(edit({{"a", 1}}, "mine", 5)),
       one(edit({{"b", 1}}, "theirs", 7)),
       MergeKind::kMerge,
       "theirs",
       2,
       1,
       {{"a", 1}, {"b", 1}}},
      {"concurrent, local later",
       one(edit({{"a", 1}}, "mine", 8)),
       one(edit({{"b", 1}}, "theirs", 7)),
       MergeKind::kMerge,
       "mine",
       2,
       1,
       {{"a", 1}, {"b", 1}}},
      {"concurrent, same time: the larger vector text wins",
       one(edit({{"a", 1}}, "mine", 7)),
       one(edit({{"b", 1}}, "theirs", 7)),
       MergeKind::kMerge,
       "theirs",
       2,
       1,
       {{"a", 1}, {"b", 1}}},
      {"edit beats a concurrent remote deletion",
       one(edit({{"a", 2}}, "kept", 5)),
       one(gone({{"a", 1}, {"b", 1}})),
       MergeKind::kMerge,
       "kept",
       2,
       0,
       {{"a", 2}, {"b", 1}}},
      {"remote edit beats a concurrent local deletion",
       one(gone({{"a", 2}})),
       one(edit({{"a", 1}, {"b", 1}}, "kept", 5)),
       MergeKind::kMerge,
       "kept",
       2,
       0,
       {{"a", 2}, {"b", 1}}},
      {"two concurrent deletions: one tombstone",
       one(gone({{"a", 2}, {"b", 1}})),
       one(gone({{"a", 1}, {"b", 2}})),
       MergeKind::kMerge,
       "<deleted>",
       1,
       0,
       {{"a", 2}, {"b", 2}}},
      {"a version the other side superseded is dropped",
       state({{"a", 1}, {"b", 1}}, {edit({{"a", 1}}, "x", 5), edit({{"b", 1}}, "y", 6)}),
       one(edit({{"a", 1}, {"b", 2}}, "z", 2)),
       MergeKind::kTake,
       "z",
       1,
       0,
       {{"a", 1}, {"b", 2}}},
      {"three-way: each unseen version stays",
       state({{"a", 1}, {"b", 1}}, {edit({{"a", 1}}, "x", 5), edit({{"b", 1}}, "y", 6)}),
       one(edit({{"c", 1}}, "w", 4)),
       MergeKind::kMerge,
       "y",
       3,
       2,
       {{"a", 1}, {"b", 1}, {"c", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Merged m = merge(c.local, c.remote);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(shown_body(m.state), c.shown);
    EXPECT_EQ(m.state.versions.size(), c.versions);
    EXPECT_EQ(conflict_copies(m.state).size(), c.copies);
    EXPECT_EQ(m.state.vector, c.vector);
    // The other order gives the same state (ignore keeps the newer local one).
    const Merged back = merge(c.remote, c.local);
    if (c.kind == MergeKind::kMerge) {
      EXPECT_EQ(back.state, m.state);
    }
  }
}

TEST(Merge, ConflictCopyIsTheSameEverywhere) {
  const NoteState s = state({{"a", 1}, {"b", 1}}, {edit({{"a", 1}}, "mine", 1700000000000),
                                                   edit({{"b", 1}}, "theirs", 1700000060000)});
  const auto copies = conflict_copies(s);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].id, conflict_copy_id("n1", {{"a", 1}}));
  EXPECT_EQ(copies[0].id.size(), 32u);
  EXPECT_NE(copies[0].id, conflict_copy_id("n1", {{"a", 2}}));
  EXPECT_NE(copies[0].id, conflict_copy_id("n2", {{"a", 1}}));
  EXPECT_EQ(copies[0].vector, (Vector{{"a", 1}}));
  ASSERT_EQ(copies[0].versions.size(), 1u);
  EXPECT_EQ(copies[0].versions[0].content.title, "T (conflict 2023-11-14 22:13)");
  EXPECT_EQ(copies[0].versions[0].content.body, "mine");
  EXPECT_EQ(copies[0].versions[0].content.tags, std::vector<std::string>{"t"});
}

TEST(Merge, StateJsonRoundTripsAndRejectsBadShapes) {
  const NoteState s = state({{"a", 2}, {"b", 1}}, {gone({{"a", 2}}), edit({{"b", 1}}, "y", 6)});
  EXPECT_EQ(note_state_from_json(to_json(s)), s);
  for (const char* bad : {
           R"({"id":"x","vector":{},"versions":[]})",
           R"({"id":"x","vector":{"a":1},"versions":[{"vector":{"a":2},"deleted":true}]})",
           R"({"id":"x","vector":{"a":-1},"versions":[{"vector":{},"deleted":true}]})",
           R"({"id":"x","vector":{"a":1},"versions":[{"vector":{"a":1},"deleted":false}]})",
           R"({"id":1,"vector":{"a":1},"versions":[{"vector":{"a":1},"deleted":true}]})",
       }) {
    EXPECT_FALSE(note_state_from_json(nlohmann::json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace plim::sync
