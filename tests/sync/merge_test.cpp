// The merge of one remote note state into the local one: every case of the folder design.
#include "sync/merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "sync_fixture.hpp"

namespace plim::sync {
namespace {

// Title, tag, pin and creation time are fixed, so two edits made here differ in body, change time
// and vector alone. They carry no base, so two concurrent ones with different bodies cannot be
// merged line by line and one of them becomes a conflict copy.
Version edit(Vector v, std::string body, std::int64_t updated_at) {
  return Version{std::move(v), false, Content{"T", std::move(body), {"t"}, false, 1, updated_at},
                 std::nullopt};
}
Version gone(Vector v) { return Version{std::move(v), true, {}, std::nullopt}; }
NoteState state(Vector v, std::vector<Version> versions) {
  return NoteState{"n1", std::move(v), std::move(versions)};
}
// The state's vector is that of its single version, which is how a note stands on a device with no
// conflict open.
NoteState one(Version v) { return state(v.vector, {v}); }

// shown_version gives null when a state holds nothing but deletions. The marker text lets a table
// row expect a deletion in the same column as a body.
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
    // The columns are independent: an edit kept beside a concurrent deletion counts as two
    // versions but calls for no copy, because the deletion has no text to save.
    std::string shown;     // body shown after the merge
    std::size_t versions;  // versions kept
    std::size_t copies;    // conflict copies called for
    Vector vector;         // the resulting vector
  };
  // Vectors decide first and times only break ties between concurrent versions. In "remote newer",
  // {a:1,b:1} covers {a:1}, so the remote text is taken although its time 3 is before 5. In the
  // three-way row {c:1} covers neither {a:1} nor {b:1}, so three versions stay; y has the latest
  // time (6 against 5 and 4) and is shown, and the other two become copies.
  const std::vector<Case> cases = {
      {"equal: ignored",
       one(edit({{"a", 1}}, "x", 5)),
       one(edit({{"a", 1}}, "x", 5)),
       MergeKind::kIgnore,
       "x",
       1,
       0,
       {{"a", 1}}},
      {"equal vectors, the remote's text the greater: taken",
       one(edit({{"a", 1}}, "x", 5)),
       one(edit({{"a", 1}}, "y", 5)),
       MergeKind::kTake,
       "y",
       1,
       0,
       {{"a", 1}}},
      {"equal vectors, the local text the greater: ignored",
       one(edit({{"a", 1}}, "y", 5)),
       one(edit({{"a", 1}}, "x", 5)),
       MergeKind::kIgnore,
       "y",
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
    // The first argument is the local state, and the kind is told from its side: kTake means the
    // remote state replaces it, kIgnore that it stays as it is.
    const Merged m = merge(c.local, c.remote);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(shown_body(m.state), c.shown);
    EXPECT_EQ(m.state.versions.size(), c.versions);
    EXPECT_EQ(conflict_copies(m.state).size(), c.copies);
    EXPECT_EQ(m.state.vector, c.vector);
    // The other order gives the same state (ignore keeps the newer local one).
    const Merged back = merge(c.remote, c.local);
    // Two devices that meet the same pair of concurrent versions see them with the roles swapped.
    // If the argument order left a trace in the merged state, they would end with different notes.
    if (c.kind == MergeKind::kMerge) {
      EXPECT_EQ(back.state, m.state);
    }
  }
}

// Versions edited from one base, as the devices a and b (and c) write them after a round in
// which every device took the base at {a:1}.
const Base kBase{{{"a", 1}}, "T", "l1\nl2\nl3\nl4\nl5\n", {"home", "work"}, false};

// The version's own vector must cover {a:1}, since a version may only carry a base it has seen;
// the JSON reader refuses a state where it does not.
Version from_base(Vector v, Content c) { return Version{std::move(v), false, std::move(c), kBase}; }
// The base has no times of its own, so they are filled in here: creation at 10, and the change
// time from the caller.
Content base_content(std::int64_t updated_at) {
  return Content{kBase.title, kBase.body, kBase.tags, kBase.pinned, 10, updated_at};
}

TEST(Merge, ThreeWay) {
  // Each side starts as the untouched base with change time 20, so a row states just what that
  // side did to the note. A field left out of the change counts as unchanged in the three-way
  // comparison.
  const auto with = [](auto change) {
    Content c = base_content(20);
    change(c);
    return c;
  };
  struct Case {
    const char* name;
    Content ours;                   // a's version, at {a:2}
    Content theirs;                 // b's version, at {a:1, b:1}
    std::optional<Content> merged;  // nullopt: they conflict
  };
  // The returned lambdas keep the bare pointer, which works because the rows pass string literals
  // that live as long as the program.
  const auto title = [](const char* t) { return [=](Content& c) { c.title = t; }; };
  const auto body = [](const char* b) { return [=](Content& c) { c.body = b; }; };
  const std::vector<Case> cases = {
      {"title changed on one side", with(title("New")), with(body("l1\nl2\nl3\nl4\nL5\n")),
       with([](Content& c) {
         c.title = "New";
         c.body = "l1\nl2\nl3\nl4\nL5\n";
       })},
      {"title changed alike on both sides", with(title("New")), with([](Content& c) {
         c.title = "New";
         c.pinned = true;
       }),
       with([](Content& c) {
         c.title = "New";
         c.pinned = true;
       })},
      {"title changed apart", with(title("Mine")), with(title("Theirs")), std::nullopt},
      {"body lines apart", with(body("L1\nl2\nl3\nl4\nl5\n")),
       with(body("l1\nl2\nl3\nl4\nL5\nl6\n")), with(body("L1\nl2\nl3\nl4\nL5\nl6\n"))},
      {"body: the same line", with(body("l1\nl2\nmine\nl4\nl5\n")),
       with(body("l1\nl2\ntheirs\nl4\nl5\n")), std::nullopt},
      {"body: adjacent lines", with(body("l1\nl2\nmine\nl4\nl5\n")),
       with(body("l1\nl2\nl3\ntheirs\nl5\n")), std::nullopt},
      {"body: one side only", with(body("")), base_content(20), with(body(""))},
      {"tags: both sides' changes", with([](Content& c) {
         // Against the base tags {home, work} this side removed work and added new, while the
         // other added other. Applying both sets of changes gives {home, new, other}; a plain
         // union of the two lists would bring work back.
         c.tags = {"home", "new"};
       }),
       with([](Content& c) {
         c.tags = {"home", "other", "work"};
       }),
       with([](Content& c) {
         c.tags = {"home", "new", "other"};
       })},
      {"pinned on one side", with([](Content& c) { c.pinned = true; }),
       with(body("l1\nl2\nl3\nl4\nl5\nl6\n")), with([](Content& c) {
         c.pinned = true;
         c.body = "l1\nl2\nl3\nl4\nl5\nl6\n";
       })},
      {"times: the earlier creation, the later change", with([](Content& c) {
         // Times cannot conflict: the result takes the smaller creation time, 5 of 5 and 10, and
         // the larger change time, 30 of 30 and 20.
         c.created_at = 5;
         c.updated_at = 30;
       }),
       with([](Content& c) { c.title = "U"; }), with([](Content& c) {
         c.created_at = 5;
         c.updated_at = 30;
         c.title = "U";
       })},
      {"trashed on one side, body edited on the other: live with both edits",
       with([](Content& c) { c.trashed_at = 40; }), with(body("l1\nl2\nl3\nl4\nL5\n")),
       with(body("l1\nl2\nl3\nl4\nL5\n"))},
      {"trashed on one side, pinned on the other: live",
       with([](Content& c) { c.trashed_at = 40; }), with([](Content& c) { c.pinned = true; }),
       with([](Content& c) { c.pinned = true; })},
      {"trashed on both sides: trashed at the later time",
       with([](Content& c) { c.trashed_at = 40; }), with([](Content& c) { c.trashed_at = 50; }),
       with([](Content& c) { c.trashed_at = 50; })},
      {"trashed after an edit on one side, untouched on the other: trashed with the edit",
       with([](Content& c) {
         // The other side differs from the base in its change time alone, which does not count as
         // an edit, so the trashing at 40 stands. The merged change time is still the later of 20
         // and 30. A changed body or pin on the other side would have brought the note back to
         // life, as the rows above show.
         c.body = "L1\nl2\nl3\nl4\nl5\n";
         c.trashed_at = 40;
       }),
       with([](Content& c) { c.updated_at = 30; }), with([](Content& c) {
         c.body = "L1\nl2\nl3\nl4\nl5\n";
         c.trashed_at = 40;
         c.updated_at = 30;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each vector has a counter the other lacks or holds lower (a:2 against a:1, b:1 against
    // none), so the versions are concurrent, and both cover the base at {a:1}. The pointwise
    // maximum is {a:2,b:1}.
    const NoteState local = one(from_base({{"a", 2}}, c.ours));
    const NoteState remote = one(from_base({{"a", 1}, {"b", 1}}, c.theirs));
    for (const Merged& m : {merge(local, remote), merge(remote, local)}) {
      ASSERT_EQ(m.kind, MergeKind::kMerge);
      EXPECT_EQ(m.state.vector, (Vector{{"a", 2}, {"b", 1}}));
      // The merge kind is kMerge whether or not the texts fit together. Whether one text came out
      // of the versions is known only after resolve has compared them with their base.
      const Resolved r = resolve(m.state);
      EXPECT_EQ(r.merged, c.merged.has_value());
      ASSERT_TRUE(r.content);
      if (c.merged) {
        EXPECT_EQ(*r.content, *c.merged);
        EXPECT_TRUE(conflict_copies(m.state).empty());
      } else {
        // Today's fallback: the later text shown, the other kept as a copy.
        EXPECT_EQ(r.shown, shown_version(m.state));
        EXPECT_EQ(conflict_copies(m.state).size(), 1u);
      }
    }
  }
}

// A base is usable only if both versions have seen it, that is, if both vectors cover the base's
// vector. It is enough that one of the two versions carries it.
TEST(Merge, BaseChoice) {
  const Content mine = [] {
    Content c = base_content(20);
    c.body = "L1\nl2\nl3\nl4\nl5\n";
    return c;
  }();
  const Content theirs = [] {
    Content c = base_content(20);
    c.body = "l1\nl2\nl3\nl4\nL5\n";
    return c;
  }();
  Base later = kBase;  // what b had at {a:1, b:1} before its latest edit
  // a's version at {a:2} has no counter for b, so it does not cover {a:1,b:1} and this base is not
  // common to both. kBase at {a:1} is covered by {a:2} and by {a:1,b:2}.
  later.vector = {{"a", 1}, {"b", 1}};
  later.body = "l1\nl2\nl3\nl4\nl5\nb\n";
  struct Case {
    const char* name;
    std::optional<Base> ours;    // base of a's version at {a:2}
    std::optional<Base> theirs;  // base of b's version at {a:1, b:2}
    bool merged;
  };
  const std::vector<Case> cases = {
      {"one side carries the common base", kBase, std::nullopt, true},
      {"only the other side carries it", std::nullopt, kBase, true},
      {"a base one side has not seen is no common base", std::nullopt, later, false},
      {"the common one of two is used", kBase, later, true},
      {"neither carries a base", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Content t = theirs;
    if (c.theirs == later) t.body = "l1\nl2\nl3\nl4\nL5\nb\n";
    const NoteState s = merge(one(Version{{{"a", 2}}, false, mine, c.ours}),
                              one(Version{{{"a", 1}, {"b", 2}}, false, t, c.theirs}))
                            .state;
    EXPECT_EQ(resolve(s).merged, c.merged);
  }
}

// Three devices edit apart: whatever order the versions meet in, every device shows one text
// holding all three changes; one clash among them falls back to copies for all but the shown.
TEST(Merge, ThreeDevicesInAnyOrder) {
  // Each device raises its own counter once over the shared {a:1}: a gets {a:2}, b gets {a:1,b:1}
  // and c gets {a:1,c:1}. No vector covers another, so all three are concurrent.
  const auto version = [](const char* device, const char* body, std::int64_t at) {
    Content c = base_content(at);
    c.body = body;
    Vector v{{"a", 1}};
    v[device] += 1;
    return one(from_base(std::move(v), c));
  };
  struct Case {
    const char* name;
    std::vector<NoteState> sides;
    std::string shown;  // body shown
    std::size_t copies;
  };
  const std::vector<Case> cases = {
      {"all apart",
       {version("a", "A\nl2\nl3\nl4\nl5\n", 21), version("b", "l1\nl2\nB\nl4\nl5\n", 22),
        version("c", "l1\nl2\nl3\nl4\nC\n", 23)},
       "A\nl2\nB\nl4\nC\n",
       0},
      {"two clash",
       {version("a", "A\nl2\nl3\nl4\nl5\n", 21), version("b", "l1\nl2\nB\nl4\nl5\n", 22),
        version("c", "l1\nl2\nC\nl4\nl5\n", 23)},
       "l1\nl2\nC\nl4\nl5\n",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // next_permutation stops after the last order in sorted sequence, so the start has to be
    // sorted for all six orders to be tried.
    std::vector<int> order = {0, 1, 2};
    std::optional<NoteState> first;
    do {
      NoteState s = c.sides[order[0]];
      for (int i : {order[1], order[2]}) s = merge(s, c.sides[i]).state;
      if (!first) first = s;
      // The whole state is compared, not just the shown text, because this state is what later
      // merges start from.
      EXPECT_EQ(s, *first);
      EXPECT_EQ(resolve(s).content->body, c.shown);
      EXPECT_EQ(conflict_copies(s).size(), c.copies);
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// An edit beats a concurrent deletion: the edit is shown as it is, nothing is merged or copied.
TEST(Merge, DeletionAgainstEdit) {
  Content c = base_content(20);
  c.body = "l1\nl2\nedited\n";
  const NoteState edited = one(from_base({{"a", 2}}, c));
  const NoteState deleted = one(Version{{{"a", 1}, {"b", 1}}, true, {}, std::nullopt});
  for (const Merged& m : {merge(edited, deleted), merge(deleted, edited)}) {
    const Resolved r = resolve(m.state);
    // The edit carries a base, but it is the only version with text, so there is nothing to merge
    // it with and its content comes back unchanged.
    EXPECT_FALSE(r.merged);
    ASSERT_TRUE(r.content);
    EXPECT_EQ(r.content->body, c.body);
    EXPECT_TRUE(conflict_copies(m.state).empty());
  }
}

TEST(Merge, ConflictCopyIsTheSameEverywhere) {
  // The two times are a minute apart, 22:13:20 and 22:14:20 in UTC. The earlier version loses and
  // becomes the copy, so the title expected below shows whose time goes into it: that of the
  // copied version, not of the shown one.
  const NoteState s = state({{"a", 1}, {"b", 1}}, {edit({{"a", 1}}, "mine", 1700000000000),
                                                   edit({{"b", 1}}, "theirs", 1700000060000)});
  const auto copies = conflict_copies(s);
  ASSERT_EQ(copies.size(), 1u);
  // The id is derived from the note's id and the copied version's vector. Devices that find the
  // conflict independently therefore create one and the same note instead of a copy each.
  EXPECT_EQ(copies[0].id, conflict_copy_id("n1", {{"a", 1}}));
  EXPECT_EQ(copies[0].id.size(), 32u);
  EXPECT_NE(copies[0].id, conflict_copy_id("n1", {{"a", 2}}));
  EXPECT_NE(copies[0].id, conflict_copy_id("n2", {{"a", 1}}));
  // The copy takes the vector of the version it was made from, not the merged {a:1,b:1}. Two
  // devices that both made it hold equal vectors and equal content, which a merge ignores.
  EXPECT_EQ(copies[0].vector, (Vector{{"a", 1}}));
  ASSERT_EQ(copies[0].versions.size(), 1u);
  // The time is written in UTC. In local time, devices in different zones would give the same copy
  // different titles.
  EXPECT_EQ(copies[0].versions[0].content.title, "T (conflict 2023-11-14 22:13)");
  EXPECT_EQ(copies[0].versions[0].content.body, "mine");
  EXPECT_EQ(copies[0].versions[0].content.tags, std::vector<std::string>{"t"});
}

TEST(Merge, StateJsonRoundTripsAndRejectsBadShapes) {
  const NoteState s = state({{"a", 2}, {"b", 1}}, {gone({{"a", 2}}), edit({{"b", 1}}, "y", 6)});
  EXPECT_EQ(note_state_from_json(to_json(s)), s);
  const NoteState based = one(from_base({{"a", 2}}, base_content(3)));
  EXPECT_EQ(note_state_from_json(to_json(based)), based);
  // The shorter rows in turn: no versions, a version at a:2 beyond the state's a:1, a negative
  // counter, a live version without content, and an id that is a number. The rule behind the
  // second row also holds one level down: a state covers its versions, and a version covers its
  // base.
  for (const char* bad : {
           R"({"id":"x","vector":{},"versions":[]})",
           R"({"id":"x","vector":{"a":1},"versions":[{"vector":{"a":2},"deleted":true}]})",
           R"({"id":"x","vector":{"a":-1},"versions":[{"vector":{},"deleted":true}]})",
           R"({"id":"x","vector":{"a":1},"versions":[{"vector":{"a":1},"deleted":false}]})",
           R"({"id":1,"vector":{"a":1},"versions":[{"vector":{"a":1},"deleted":true}]})",
           // A base the version has not seen, and a base without its title.
           R"({"id":"x","vector":{"a":1},"versions":[{"vector":{"a":1},"deleted":false,)"
           R"("title":"","body":"","tags":[],"pinned":false,"created_at":1,"updated_at":1,)"
           R"("base":{"vector":{"a":2},"title":"","body":"","tags":[],"pinned":false}}]})",
           R"({"id":"x","vector":{"a":1},"versions":[{"vector":{"a":1},"deleted":false,)"
           R"("title":"","body":"","tags":[],"pinned":false,"created_at":1,"updated_at":1,)"
           R"("base":{"vector":{},"body":"","tags":[],"pinned":false}}]})",
       }) {
    // Each text is well-formed JSON, so parse succeeds and the refusal comes from
    // note_state_from_json. A row with broken syntax would throw here instead of passing
    // unnoticed.
    EXPECT_FALSE(note_state_from_json(nlohmann::json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace plim::sync

namespace plim::sync::test {
namespace {

constexpr char kFive[] = "l1\nl2\nl3\nl4\nl5\n";

// The body with line i (from 1) replaced.
std::string with_line(std::string body, int i, const std::string& text) {
  // Skips i - 1 newlines to find the start of the line, then replaces up to the next newline,
  // which stays. For i = 3 in kFive, at goes 0, 3, 6 and the two bytes l3 are replaced. The line
  // must exist and end in a newline, because the search relies on finding one.
  std::size_t at = 0;
  for (int k = 1; k < i; ++k) at = body.find('\n', at) + 1;
  return body.replace(at, body.find('\n', at) - at, text);
}

struct Pair {
  // The directory is declared first because the stores open files in it. Members are destroyed in
  // reverse order, so both stores are closed before the directory object goes.
  TempDir tmp;
  store::Db a = open_store(tmp / "a.db");
  store::Db b = open_store(tmp / "b.db");
  std::string id;

  // A note both stores hold as b took it from a.
  Pair() {
    fs::create_directories(tmp / "shared");
    id = note_with(a, "Plan", kFive);
    // A fatal assertion returns from the function around it and cannot be used in a constructor,
    // hence EXPECT.
    EXPECT_TRUE(a.add_tag(id, "home"));
    // a has to send before b's round for b to receive the note. After both rounds the stores hold
    // the same version, which is the base of the edits made later.
    round_ok(a, tmp / "shared");
    round_ok(b, tmp / "shared");
  }
};

void edit_body(store::Db& db, const std::string& id, int line, const std::string& text) {
  // The note is read back first so that title and pin are passed on unchanged. Otherwise the
  // update would count as a change to them too and could clash with the other store's edit.
  const auto n = db.get(id).value().value();
  ASSERT_TRUE(db.update(id, n.title, with_line(n.body, line, text), n.pinned));
}

// Concurrent changes on two stores, carried through a shared folder: a sends, b merges and
// sends, a takes b's result.
TEST(MergeStores, TwoStores) {
  using Change = std::function<void(store::Db&, const std::string&)>;
  struct Case {
    const char* name;
    Change on_a;
    Change on_b;
    std::string title;
    std::string body;
    std::vector<std::string> tags;
    bool pinned;
    // These counts belong to b's round alone, since that is where the two edits first meet.
    int merged;     // b's round
    int conflicts;  // b's round
    std::size_t notes;
  };
  const auto line = [](int i, const char* text) {
    return [=](store::Db& db, const std::string& id) { edit_body(db, id, i, text); };
  };
  const std::vector<Case> cases = {
      {"body lines apart",
       line(1, "A"),
       line(5, "B"),
       "Plan",
       "A\nl2\nl3\nl4\nB\n",
       {"home"},
       false,
       1,
       0,
       1},
      {"title on one side, body on the other",
       [](store::Db& db, const std::string& id) {
         ASSERT_TRUE(db.update(id, "Plan B", kFive, false));
       },
       line(3, "B"),
       "Plan B",
       "l1\nl2\nB\nl4\nl5\n",
       {"home"},
       false,
       1,
       0,
       1},
      // b's first change is a tag's: the base is the note before it (the tag triggers).
      {"a tag added, another removed",
       [](store::Db& db, const std::string& id) { ASSERT_TRUE(db.add_tag(id, "x")); },
       [](store::Db& db, const std::string& id) { ASSERT_TRUE(db.remove_tag(id, "home")); },
       "Plan",
       kFive,
       {"x"},
       false,
       1,
       0,
       1},
      {"a tag removed, another added",
       [](store::Db& db, const std::string& id) { ASSERT_TRUE(db.remove_tag(id, "home")); },
       [](store::Db& db, const std::string& id) { ASSERT_TRUE(db.add_tag(id, "y")); },
       "Plan",
       kFive,
       {"y"},
       false,
       1,
       0,
       1},
      {"pinned on one side",
       [](store::Db& db, const std::string& id) {
         ASSERT_TRUE(db.update(id, "Plan", kFive, true));
       },
       line(5, "B"),
       "Plan",
       "l1\nl2\nl3\nl4\nB\n",
       {"home"},
       true,
       1,
       0,
       1},
      {"the same line: the later text shown, the other copied",
       line(3, "A"),
       line(3, "B"),
       "Plan",
       "l1\nl2\nB\nl4\nl5\n",
       {"home"},
       false,
       0,
       1,
       2},
      {"titles apart: a copy",
       [](store::Db& db, const std::string& id) {
         ASSERT_TRUE(db.update(id, "Mine", kFive, false));
       },
       [](store::Db& db, const std::string& id) {
         ASSERT_TRUE(db.update(id, "Theirs", kFive, false));
       },
       "Theirs",
       kFive,
       {"home"},
       false,
       0,
       1,
       2},
      {"a deletion against an edit: the edit stays",
       [](store::Db& db, const std::string& id) { ASSERT_TRUE(db.delete_note(id)); },
       line(2, "B"),
       "Plan",
       "l1\nB\nl3\nl4\nl5\n",
       {"home"},
       false,
       0,
       0,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    c.on_a(p.a, p.id);
    // Stored times are in milliseconds. Two changes within one millisecond would tie, and the
    // vectors, which hold the device ids, would then pick the shown text, so the rows that expect
    // b's text could fail at random.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // b's change is the later one
    c.on_b(p.b, p.id);
    // a sends first without having seen b's edit, so b's round finds both versions and does the
    // merging. a's second round then takes b's result.
    round_ok(p.a, p.tmp / "shared");
    const auto r = round_ok(p.b, p.tmp / "shared");
    EXPECT_EQ(r.merged, c.merged);
    EXPECT_EQ(r.conflicts, c.conflicts);
    round_ok(p.a, p.tmp / "shared");
    EXPECT_EQ(notes_by_id(p.a), notes_by_id(p.b));
    const auto n = p.a.get(p.id).value();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title, c.title);
    EXPECT_EQ(n->body, c.body);
    EXPECT_EQ(n->tags, c.tags);
    EXPECT_EQ(n->pinned, c.pinned);
    EXPECT_EQ(p.a.list()->size(), c.notes);
    // Quiet afterwards (once b has sent the conflict copy a made too): nothing more to send or
    // merge anywhere.
    round_ok(p.b, p.tmp / "shared");
    round_ok(p.a, p.tmp / "shared");
    for (auto* db : {&p.a, &p.b}) {
      const auto q = round_ok(*db, p.tmp / "shared");
      // A merged text must not count as a fresh edit on the store that receives it, or the stores
      // would keep sending it back and forth.
      EXPECT_EQ((std::tuple{q.sent, q.received, q.conflicts, q.merged}), (std::tuple{0, 0, 0, 0}));
    }
  }
}

// Each store sends its edits in several rounds before the other's reach it (each has its own
// copy of the folder): its versions keep the base they started from, so they still merge.
TEST(MergeStores, EditsSentInSeveralRoundsStillMerge) {
  Pair p;
  fs::create_directories(p.tmp / "fb");
  const auto carry = [&](const fs::path& from, const fs::path& to) {
    // Files already at the target are left alone and only new ones are added, so carrying both
    // ways gives the two folders the union of their segments.
    fs::copy(from / "plim-sync", to / "plim-sync",
             fs::copy_options::recursive | fs::copy_options::skip_existing);
  };
  // fb starts as a full copy of the shared folder, so b still finds its own segments and the
  // folder format it synced with before.
  carry(p.tmp / "shared", p.tmp / "fb");
  // b edits first and a takes it, so that both hold a version taken from the other.
  edit_body(p.b, p.id, 3, "b0");
  round_ok(p.b, p.tmp / "fb");
  carry(p.tmp / "fb", p.tmp / "shared");
  round_ok(p.a, p.tmp / "shared");
  for (int i = 0; i < 2; ++i) {
    edit_body(p.a, p.id, 1 + i, "a" + std::to_string(i));
    round_ok(p.a, p.tmp / "shared");
    edit_body(p.b, p.id, 5 - i, "b" + std::to_string(i + 1));
    round_ok(p.b, p.tmp / "fb");
  }
  carry(p.tmp / "shared", p.tmp / "fb");
  carry(p.tmp / "fb", p.tmp / "shared");
  // Both stores merge on their own here: b's round uses fb, where a's result has not been carried.
  // That they still end equal shows the merged text does not depend on the device that computes
  // it.
  EXPECT_EQ(round_ok(p.a, p.tmp / "shared").merged, 1);
  EXPECT_EQ(round_ok(p.b, p.tmp / "fb").merged, 1);
  EXPECT_EQ(notes_by_id(p.a), notes_by_id(p.b));
  EXPECT_EQ(p.a.get(p.id).value()->body, "a0\na1\nb0\nb2\nb1\n");
  EXPECT_EQ(p.a.list()->size(), 1u);
}

// Three stores edit three parts of one note at once; a later edit of the merged text merges
// with a further concurrent edit.
TEST(MergeStores, ThreeStores) {
  Pair p;
  auto c = open_store(p.tmp / "c.db");
  const fs::path shared = p.tmp / "shared";
  // c takes the note before anyone edits it, so all three edits start from one base.
  round_ok(c, shared);
  edit_body(p.a, p.id, 1, "A");
  edit_body(p.b, p.id, 3, "B");
  edit_body(c, p.id, 5, "C");
  int merged = 0;
  // In the first pass a only sends, b meets a's edit, and c meets what both have sent. The second
  // pass brings the final text back to a and b.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto* db : {&p.a, &p.b, &c}) merged += round_ok(*db, shared).merged;
  }
  EXPECT_GE(merged, 2);
  for (auto* db : {&p.a, &p.b, &c}) {
    EXPECT_EQ(db->get(p.id).value()->body, "A\nl2\nB\nl4\nC\n");
    EXPECT_EQ(db->list()->size(), 1u);
  }
  edit_body(p.a, p.id, 2, "A2");
  edit_body(c, p.id, 4, "C2");
  for (int pass = 0; pass < 2; ++pass) {
    // c goes first this time and a last, so a does the merging, and the second pass carries its
    // result to the other two.
    for (auto* db : {&c, &p.b, &p.a}) round_ok(*db, shared);
  }
  for (auto* db : {&p.a, &p.b, &c}) {
    EXPECT_EQ(db->get(p.id).value()->body, "A\nA2\nB\nC2\nC\n");
    EXPECT_EQ(notes_by_id(*db), notes_by_id(p.a));
  }
}

}  // namespace
}  // namespace plim::sync::test
