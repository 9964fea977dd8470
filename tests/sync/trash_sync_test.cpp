// A note in the Trash and the other devices: moves to the Trash and back travel as states, an edit
// made elsewhere brings the note back, a deletion for good travels as a deletion.
#include <functional>

#include "sync/local.hpp"
#include "sync/segment_reader.hpp"
#include "sync_fixture.hpp"

namespace plim::sync::test {
namespace {

TEST(TrashSync, AnEditElsewhereBringsTheNoteBackOutOfTheTrash) {
  TempDir tmp;
  fs::create_directories(tmp / "shared");
  auto a = open_store(tmp / "a.db");
  auto b = open_store(tmp / "b.db");
  const auto edited = note_with(a, "Groceries", "milk");
  const auto untouched = note_with(a, "Plans", "travel");
  round_ok(a, tmp / "shared");
  round_ok(b, tmp / "shared");
  ASSERT_EQ(notes_by_id(b), notes_by_id(a));

  ASSERT_TRUE(b.trash_note(edited, 1).value());
  ASSERT_TRUE(b.trash_note(untouched, 1).value());
  ASSERT_TRUE(a.update(edited, "Groceries", "milk, eggs", false));
  round_ok(b, tmp / "shared");
  round_ok(a, tmp / "shared");
  round_ok(b, tmp / "shared");

  auto back = b.get(edited).value();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->body, "milk, eggs");
  EXPECT_EQ(back->trashed_at, std::nullopt);
  EXPECT_EQ(b.search("eggs")->size(), 1u);
  // A note nobody changed elsewhere stays in the Trash.
  auto trash = b.list_trash().value();
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0].id, untouched);
}

// Where a note stands in one store: gone, live, or trashed at a time.
struct Place {
  bool exists = true;
  std::optional<std::int64_t> trashed_at;
  std::string body = "milk";

  bool operator==(const Place&) const = default;
};

Place place_of(store::Db& db, const std::string& id) {
  auto n = db.get(id).value();
  if (!n) return Place{false, std::nullopt, ""};
  return Place{true, n->trashed_at, n->body};
}

std::ostream& operator<<(std::ostream& os, const Place& p) {
  if (!p.exists) return os << "gone";
  os << '"' << p.body << '"';
  return p.trashed_at ? os << " trashed at " << *p.trashed_at : os << " live";
}

// Two stores that hold the note "Groceries"/"milk", synced; each case acts on a and b between
// two rounds of each, and both must end with the note at one place.
TEST(TrashSync, MovesTravelAsStates) {
  using Act = std::function<void(store::Db & a, store::Db & b, const std::string& id)>;
  struct Case {
    const char* name;
    Act before;  // acted and synced first (a, b, a)
    Act act;     // then acted on both before the rounds that settle them
    Place expected;
  };
  const Act nothing = [](store::Db&, store::Db&, const std::string&) {};
  const std::vector<Case> cases = {
      {"a move to the Trash travels", nothing,
       [](store::Db& a, store::Db&, const std::string& id) {
         ASSERT_TRUE(a.trash_note(id, 1000).value());
       },
       Place{true, 1000, "milk"}},
      {"a restore travels",
       [](store::Db& a, store::Db&, const std::string& id) {
         ASSERT_TRUE(a.trash_note(id, 1000).value());
       },
       [](store::Db& a, store::Db&, const std::string& id) {
         ASSERT_TRUE(a.restore_note(id).value().has_value());
       },
       Place{true, std::nullopt, "milk"}},
      {"a restore elsewhere of a note trashed on both",
       [](store::Db& a, store::Db&, const std::string& id) {
         ASSERT_TRUE(a.trash_note(id, 1000).value());
       },
       [](store::Db&, store::Db& b, const std::string& id) {
         ASSERT_TRUE(b.restore_note(id).value().has_value());
       },
       Place{true, std::nullopt, "milk"}},
      {"an edit elsewhere beats a concurrent move to the Trash", nothing,
       [](store::Db& a, store::Db& b, const std::string& id) {
         ASSERT_TRUE(a.trash_note(id, 1000).value());
         ASSERT_TRUE(b.update(id, "Groceries", "milk, eggs", false));
       },
       Place{true, std::nullopt, "milk, eggs"}},
      {"a tag added elsewhere beats a concurrent move to the Trash", nothing,
       [](store::Db& a, store::Db& b, const std::string& id) {
         ASSERT_TRUE(a.trash_note(id, 1000).value());
         ASSERT_TRUE(b.add_tag(id, "shop"));
       },
       Place{true, std::nullopt, "milk"}},
      {"both move it to the Trash: it stays there, at the later time", nothing,
       [](store::Db& a, store::Db& b, const std::string& id) {
         ASSERT_TRUE(a.trash_note(id, 1000).value());
         ASSERT_TRUE(b.trash_note(id, 2000).value());
       },
       Place{true, 2000, "milk"}},
      {"a deletion for good travels as a deletion",
       [](store::Db& a, store::Db&, const std::string& id) {
         ASSERT_TRUE(a.trash_note(id, 1000).value());
       },
       [](store::Db& a, store::Db&, const std::string&) { ASSERT_EQ(a.empty_trash().value(), 1); },
       Place{false, std::nullopt, ""}},
      // A deletion never hides a concurrent change; this one leaves the note in the Trash,
      // where the retention deletes it in its time.
      {"a deletion for good and a concurrent move to the Trash: in the Trash", nothing,
       [](store::Db& a, store::Db& b, const std::string& id) {
         ASSERT_TRUE(a.delete_note(id).value());
         ASSERT_TRUE(b.trash_note(id, 1000).value());
       },
       Place{true, 1000, "milk"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::create_directories(tmp / "shared");
    auto a = open_store(tmp / "a.db");
    auto b = open_store(tmp / "b.db");
    const auto id = note_with(a, "Groceries", "milk");
    round_ok(a, tmp / "shared");
    round_ok(b, tmp / "shared");
    c.before(a, b, id);
    round_ok(a, tmp / "shared");
    round_ok(b, tmp / "shared");
    round_ok(a, tmp / "shared");
    ASSERT_EQ(place_of(a, id), place_of(b, id));
    c.act(a, b, id);
    for (int i = 0; i < 2; ++i) {
      round_ok(a, tmp / "shared");
      round_ok(b, tmp / "shared");
    }
    EXPECT_EQ(place_of(a, id), c.expected);
    EXPECT_EQ(place_of(b, id), c.expected);
    EXPECT_EQ(notes_by_id(a), notes_by_id(b));
    EXPECT_EQ(a.list_trash()->size(), b.list_trash()->size());
  }
}

// Many notes moved to the Trash elsewhere arrive in the Trash (nothing is removed), and the
// Trash emptied elsewhere is no mass deletion here: those notes were put there to go.
TEST(TrashSync, AnEmptiedTrashIsNoMassDeletion) {
  TempDir tmp;
  fs::create_directories(tmp / "shared");
  auto a = open_store(tmp / "a.db");
  auto b = open_store(tmp / "b.db");
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(note_with(a, "note " + std::to_string(i), "x"));
  const auto kept = note_with(a, "kept", "y");
  round_ok(a, tmp / "shared");
  round_ok(b, tmp / "shared");
  for (const auto& id : ids) ASSERT_TRUE(a.trash_note(id, 1000).value());
  round_ok(a, tmp / "shared");
  const RoundCounts trashed = round_ok(b, tmp / "shared");
  EXPECT_EQ(trashed.withheld, 0);
  EXPECT_EQ(b.list_trash()->size(), ids.size());
  EXPECT_EQ(b.list()->size(), 1u);

  ASSERT_EQ(a.empty_trash().value(), 30);
  round_ok(a, tmp / "shared");
  const RoundCounts emptied = round_ok(b, tmp / "shared");
  EXPECT_EQ(emptied.withheld, 0);
  EXPECT_EQ(emptied.received, 30);
  EXPECT_TRUE(b.list_trash()->empty());
  ASSERT_EQ(b.list()->size(), 1u);
  EXPECT_EQ(b.list()->front().id, kept);
}

// A move to the Trash counts as a local change: it is queued for the next round; taking a state
// from the folder is not.
TEST(TrashSync, AMoveToTheTrashAndBackIsQueued) {
  TempDir tmp;
  fs::create_directories(tmp / "shared");
  auto a = open_store(tmp / "a.db");
  const auto id = note_with(a, "Groceries", "milk");
  round_ok(a, tmp / "shared");
  EXPECT_EQ(round_ok(a, tmp / "shared").sent, 0);
  ASSERT_TRUE(a.trash_note(id, 1000).value());
  EXPECT_EQ(round_ok(a, tmp / "shared").sent, 1);
  ASSERT_TRUE(a.restore_note(id).value().has_value());
  EXPECT_EQ(round_ok(a, tmp / "shared").sent, 1);
}

// A segment written before the Trash travelled has no trashed_at: its notes are live, and a live
// note is written as such a program wrote it, so either reads the other's segments.
TEST(TrashSync, ASegmentWithoutTrashedAtHoldsLiveNotes) {
  const std::string older =
      R"({"format":1,"device":"d1","seq":1,"full":false,"notes":[{"id":"n1","vector":{"d1":2},)"
      R"("versions":[{"vector":{"d1":2},"deleted":false,"title":"T","body":"b","tags":[],)"
      R"("pinned":false,"created_at":1,"updated_at":2}]}]})";
  auto seg = read_segment_json(older, "d1", 1);
  ASSERT_TRUE(seg.has_value());
  ASSERT_EQ(seg->notes.size(), 1u);
  EXPECT_EQ(seg->notes[0].versions[0].content.trashed_at, std::nullopt);
  EXPECT_FALSE(to_json(seg->notes[0]).dump().contains("trashed_at"));

  NoteState trashed = seg->notes[0];
  trashed.versions[0].content.trashed_at = 5;
  const auto again =
      read_segment_json(nlohmann::json{{"format", 1},
                                       {"device", "d1"},
                                       {"seq", 1},
                                       {"full", false},
                                       {"notes", nlohmann::json::array({to_json(trashed)})}}
                            .dump(),
                        "d1", 1);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->notes[0], trashed);
  EXPECT_EQ(note_state_from_json(to_json(trashed)), trashed);

  // Applied over a note in this store's Trash, a state from such a segment is a live version: an
  // edit, which brings the note back out of the Trash.
  TempDir tmp;
  auto db = open_store(tmp / "a.db");
  auto made = db.import_json(
      R"([{"id":"n1","title":"T","body":"a","tags":[],"pinned":false,"created_at":1,)"
      R"("updated_at":1}])");
  ASSERT_TRUE(made.has_value()) << made.error().message;
  ASSERT_TRUE(db.trash_note("n1", 3).value());
  ASSERT_TRUE(apply_states(db, seg->notes, {}).has_value());
  auto n = db.get("n1").value();
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->body, "b");
  EXPECT_EQ(n->trashed_at, std::nullopt);
}

}  // namespace
}  // namespace plim::sync::test
