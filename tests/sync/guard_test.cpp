// The guard against mass deletion: where its threshold lies, what a held round still does,
// keeping the removed notes (sent back live), and a folder replaced by another store's.
#include "sync/folder.hpp"
#include "sync/folder_setup.hpp"
#include "sync/local.hpp"
#include "sync_fixture.hpp"

namespace plim::sync::test {
namespace {

// Store a holds `live` notes that b also has; b then deletes `removed` of them and syncs.
struct Deleted {
  TempDir tmp;
  fs::path shared = tmp / "shared";
  store::Db a = open_store(tmp / "a.db");
  store::Db b = open_store(tmp / "b.db");
  std::vector<std::string> ids;

  Deleted(int live, int removed) {
    fs::create_directories(shared);
    for (int i = 0; i < live; ++i) ids.push_back(note_with(a, "note " + std::to_string(i), "x"));
    round_ok(a, shared);
    round_ok(b, shared);
    for (int i = 0; i < removed; ++i) EXPECT_TRUE(b.delete_note(ids[i]).value());
    round_ok(b, shared);
  }
};

RoundCounts round_with(store::Db& db, const fs::path& folder, MassDeletion mass_deletion) {
  RoundOptions options;
  options.mass_deletion = mass_deletion;
  auto r = run_round_with(db, folder, std::nullopt, options);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  RoundCounts failed;
  failed.sent = failed.received = failed.conflicts = -1;
  return r.value_or(failed);
}

// More than half of the notes here, and at least 20 of them.
TEST(MassDeletion, HeldOnlyAboveHalfAndFromTwenty) {
  struct Case {
    int live;
    int removed;
    bool held;
  };
  for (const Case c :
       {Case{19, 19, false}, Case{20, 20, true}, Case{39, 20, true}, Case{40, 20, false},
        Case{41, 21, true}, Case{42, 21, false}, Case{100, 19, false}}) {
    SCOPED_TRACE(std::to_string(c.removed) + " of " + std::to_string(c.live));
    Deleted d(c.live, c.removed);
    const std::string before = notes_by_id(d.a);
    const RoundCounts got = round_ok(d.a, d.shared);
    EXPECT_EQ(got.withheld, c.held ? c.removed : 0);
    EXPECT_EQ(got.received, c.held ? 0 : c.removed);
    EXPECT_EQ(d.a.list().value().size(),
              static_cast<std::size_t>(c.held ? c.live : c.live - c.removed));
    if (c.held) {
      EXPECT_EQ(notes_by_id(d.a), before);
    } else {
      EXPECT_EQ(notes_by_id(d.a), notes_by_id(d.b));
    }
  }
}

// While held, rounds still send local edits, apply nothing from the folder, and hold the same
// deletion again; kApply then removes the notes.
TEST(MassDeletion, HeldRoundsSendButApplyNothing) {
  Deleted d(30, 25);
  EXPECT_EQ(round_ok(d.a, d.shared).withheld, 25);
  ASSERT_TRUE(d.a.update(d.ids[29], "edited here", "while held", false).value());
  const std::string edited_here = notes_by_id(d.a);
  const RoundCounts held = round_ok(d.a, d.shared);
  EXPECT_EQ(held.sent, 1);
  EXPECT_EQ(held.withheld, 25);
  EXPECT_EQ(notes_by_id(d.a), edited_here);
  EXPECT_EQ(round_ok(d.b, d.shared).received, 1);
  EXPECT_EQ(d.b.get(d.ids[29]).value()->title, "edited here");

  const RoundCounts applied = round_with(d.a, d.shared, MassDeletion::kApply);
  EXPECT_EQ(applied.withheld, 0);
  EXPECT_EQ(applied.received, 25);
  EXPECT_EQ(d.a.list().value().size(), 5u);
  EXPECT_EQ(round_ok(d.a, d.shared).withheld, 0);
  EXPECT_EQ(notes_by_id(d.a), notes_by_id(d.b));
}

// Keeping them: every removed note is sent back as a live note, the other store takes it in
// again, and later rounds go on normally in both directions.
TEST(MassDeletion, KeptNotesComeBackEverywhere) {
  Deleted d(30, 25);
  const std::string before = notes_by_id(d.a);
  EXPECT_EQ(round_ok(d.a, d.shared).withheld, 25);
  const RoundCounts kept = round_with(d.a, d.shared, MassDeletion::kKeep);
  EXPECT_EQ(kept.kept, 25);
  EXPECT_EQ(kept.withheld, 0);
  EXPECT_EQ(kept.sent, 25);
  EXPECT_EQ(notes_by_id(d.a), before);

  EXPECT_EQ(round_ok(d.b, d.shared).received, 25);
  EXPECT_EQ(d.b.list().value().size(), 30u);
  EXPECT_EQ(notes_by_id(d.b), before);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(round_ok(d.a, d.shared).withheld, 0);
    round_ok(d.b, d.shared);
  }
  ASSERT_TRUE(d.b.delete_note(d.ids[0]).value());
  round_ok(d.b, d.shared);
  const RoundCounts one = round_ok(d.a, d.shared);
  EXPECT_EQ(one.withheld, 0);
  EXPECT_EQ(d.a.list().value().size(), 29u);
  EXPECT_EQ(notes_by_id(d.a), notes_by_id(d.b));
}

// The folder replaced by the one another store syncs with, whose deletions cover most notes
// here: held like any other mass deletion.
TEST(MassDeletion, HeldWhenTheFolderIsReplacedByAnother) {
  Deleted d(30, 0);
  const fs::path elsewhere = d.tmp / "elsewhere";
  fs::create_directories(elsewhere);
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(d.b.delete_note(d.ids[i]).value());
  EXPECT_GE(round_ok(d.b, elsewhere).sent, 24);
  const std::string before = notes_by_id(d.a);
  fs::remove_all(sync_root(d.shared));
  fs::copy(sync_root(elsewhere), sync_root(d.shared), fs::copy_options::recursive);

  const RoundCounts got = round_ok(d.a, d.shared);
  EXPECT_EQ(got.withheld, 24);
  EXPECT_EQ(notes_by_id(d.a), before);
}

// The folder emptied, then filled again by the store that deleted most notes (here its
// compaction writes every state it holds, deletions included): held as well.
TEST(MassDeletion, HeldWhenAnEmptiedFolderIsFilledAgain) {
  Deleted d(30, 0);
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(d.b.delete_note(d.ids[i]).value());
  round_ok(d.b, d.shared);
  const std::string before = notes_by_id(d.a);
  fs::remove_all(sync_root(d.shared));
  ASSERT_TRUE(d.b.update(d.ids[29], "edited there", "x", false).value());
  // A store refuses a folder whose plim-sync/ vanished until its user chooses it again.
  ASSERT_FALSE(run_round(d.b, d.shared, std::nullopt).has_value());
  ASSERT_TRUE(stop_syncing(d.b).has_value());
  RoundOptions compact_now;
  compact_now.compact_above = 0;
  ASSERT_TRUE(run_round_with(d.b, d.shared, std::nullopt, compact_now).has_value());

  const RoundCounts got = round_ok(d.a, d.shared);
  EXPECT_EQ(got.withheld, 25);
  EXPECT_EQ(notes_by_id(d.a), before);
}

}  // namespace
}  // namespace plim::sync::test
