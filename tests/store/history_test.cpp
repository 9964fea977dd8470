// Note history: what becomes a state, thinning by age, restore and its undo, clearing, deletion,
// the upgrade of a version 4 file, and the encoding of states.
#include <algorithm>
#include <memory>

#include "store/backup_file.hpp"
#include "store/history_codec.hpp"
#include "store/history_thinning.hpp"
#include "store_fixture.hpp"

namespace plim::store::test {
namespace {

using history::kDay;
using history::kHour;
using history::kMinute;
using history::kWeek;

// A store whose clock the test moves.
class HistoryTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    db().set_clock([t = now_] { return *t; });
  }
  void at(std::int64_t ms) { *now_ = ms; }
  void pass(std::int64_t ms) { *now_ += ms; }
  std::string note(const std::string& title, const std::string& body) {
    auto n = db().create();
    EXPECT_TRUE(n);
    EXPECT_TRUE(db().update(n->id, title, body, false));
    return n->id;
  }
  void save(const std::string& id, const std::string& body) {
    auto u = db().update(id, "T", body, false);
    ASSERT_TRUE(u && *u) << (u ? "no note" : u.error().message);
  }
  // The bodies of the note's states, newest first.
  std::vector<std::string> bodies(const std::string& id) {
    std::vector<std::string> out;
    auto list = db().note_history(id);
    EXPECT_TRUE(list) << list.error().message;
    for (const auto& e : *list) {
      auto r = db().get_revision(id, e.revision);
      EXPECT_TRUE(r && *r);
      out.push_back((*r)->body);
    }
    return out;
  }

  std::shared_ptr<std::int64_t> now_ = std::make_shared<std::int64_t>(1'000 * kDay);
};

// Each step: how long after the previous step it happens, then what is done.
struct Step {
  std::int64_t after;
  enum { kSave, kCheckpoint } what;
  const char* body;  // the saved text (for kSave)
};
struct RecordingCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> states;  // bodies, newest first
};

class Recording : public HistoryTest, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(Recording, KeepsWhatStoodOrWasCheckpointed) {
  const std::string id = note("T", "a");  // "a" saved at the start
  for (const Step& s : GetParam().steps) {
    pass(s.after);
    if (s.what == Step::kSave) {
      save(id, s.body);
    } else {
      ASSERT_TRUE(db().checkpoint_history(id));
    }
  }
  EXPECT_EQ(bodies(id), GetParam().states);
}

INSTANTIATE_TEST_SUITE_P(
    History, Recording,
    ::testing::Values(
        RecordingCase{
            "RapidSavesAreNotEachAState",
            {{600, Step::kSave, "ab"}, {600, Step::kSave, "abc"}, {600, Step::kSave, "abcd"}},
            {}},
        RecordingCase{"TextThatStoodAMinuteIsKept",
                      {{kMinute, Step::kSave, "ab"}, {600, Step::kSave, "abc"}},
                      {"a"}},
        RecordingCase{"JustUnderAMinuteIsNot",
                      {{kMinute - 1, Step::kSave, "ab"}, {kMinute - 1, Step::kSave, "abc"}},
                      {}},
        RecordingCase{"TypingSessionsKeepTheirLastText",
                      {{kHour, Step::kSave, "b1"},
                       {600, Step::kSave, "b2"},
                       {kHour, Step::kSave, "c1"},
                       {600, Step::kSave, "c2"}},
                      {"b2", "a"}},
        RecordingCase{
            "CheckpointKeepsTheTextOfTheMoment",
            {{600, Step::kSave, "ab"}, {600, Step::kCheckpoint, ""}, {600, Step::kSave, "abc"}},
            {"ab"}},
        RecordingCase{"CheckpointedTextIsNotKeptTwice",
                      {{600, Step::kCheckpoint, ""},
                       {kHour, Step::kCheckpoint, ""},
                       {kHour, Step::kSave, "b"}},
                      {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryTest, TagChangesReplaceAStateToo) {
  const std::string id = note("T", "a");
  ASSERT_TRUE(db().add_tag(id, "work"));
  pass(kHour);
  ASSERT_TRUE(db().remove_tag(id, "work"));
  auto list = db().note_history(id);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  auto r = db().get_revision(id, list->front().revision);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->tags, std::vector<std::string>{"work"});
}

TEST_F(HistoryTest, ListAndRevisionCarryTheState) {
  const std::string id = note("First title", "first body");
  const std::int64_t first_saved = *now_;
  pass(kHour);
  ASSERT_TRUE(db().update(id, "Second", "second body", false));
  auto list = db().note_history(id);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().title, "First title");
  EXPECT_EQ(list->front().saved_at, first_saved);
  EXPECT_EQ(list->front().size,
            static_cast<std::int64_t>(std::string("First titlefirst body").size()));
  auto r = db().get_revision(id, list->front().revision);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->title, "First title");
  EXPECT_EQ((*r)->body, "first body");
  EXPECT_EQ((*r)->saved_at, first_saved);
  // Another note's revision number, an unknown one and an unknown note answer nothing.
  const std::string other = note("O", "o");
  EXPECT_FALSE(db().get_revision(other, list->front().revision).value());
  EXPECT_FALSE(db().get_revision(id, 999'999).value());
  EXPECT_TRUE(db().note_history("nope").value().empty());
  EXPECT_FALSE(db().checkpoint_history("nope").value());
}

TEST_F(HistoryTest, RestoreCanBeUndone) {
  const std::string id = note("T", "original");
  ASSERT_TRUE(db().add_tag(id, "kept"));
  pass(kHour);
  save(id, "rewritten");
  ASSERT_TRUE(db().remove_tag(id, "kept"));
  pass(10 * 1000);
  const auto first = db().note_history(id).value();
  ASSERT_EQ(first.size(), 1u);

  auto restored = db().restore_revision(id, first.front().revision);
  ASSERT_TRUE(restored && *restored) << (restored ? "null" : restored.error().message);
  EXPECT_EQ((*restored)->body, "original");
  EXPECT_EQ((*restored)->tags, std::vector<std::string>{"kept"});
  EXPECT_EQ((*restored)->updated_at, *now_);
  // The replaced text, though it stood only seconds, is now a state: the restore is undone
  // by restoring it.
  EXPECT_EQ(bodies(id), (std::vector<std::string>{"rewritten", "original"}));
  const auto replaced = db().note_history(id).value().front().revision;
  auto undone = db().restore_revision(id, replaced);
  ASSERT_TRUE(undone && *undone);
  EXPECT_EQ((*undone)->body, "rewritten");
  EXPECT_TRUE((*undone)->tags.empty());
  EXPECT_FALSE(db().restore_revision(id, 999'999).value());
}

// A trashed note keeps its text and tags as they were trashed: a restore of one of its states is
// refused as a tag change is, adds no state, and works again once the note is out of the Trash.
TEST_F(HistoryTest, RestoreRefusesATrashedNote) {
  const std::string id = note("T", "original");
  ASSERT_TRUE(db().add_tag(id, "kept"));
  pass(kHour);
  save(id, "rewritten");
  ASSERT_TRUE(db().remove_tag(id, "kept"));
  const auto states = db().note_history(id).value();
  ASSERT_EQ(states.size(), 1u);
  ASSERT_TRUE(db().trash_note(id, *now_).value());
  pass(kHour);

  auto refused = db().restore_revision(id, states.front().revision);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kInTrashText);
  auto kept = db().get(id).value();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, "rewritten");
  EXPECT_TRUE(kept->tags.empty());
  EXPECT_TRUE(kept->trashed_at);
  EXPECT_EQ(db().note_history(id).value().size(), 1u);

  ASSERT_TRUE(db().restore_note(id).value());
  auto restored = db().restore_revision(id, states.front().revision);
  ASSERT_TRUE(restored && *restored) << (restored ? "null" : restored.error().message);
  EXPECT_EQ((*restored)->body, "original");
}

// A sync round that replaces a note's text keeps the replaced text, however briefly it stood;
// one that leaves the text as it is adds nothing.
TEST_F(HistoryTest, ASyncRoundKeepsTheTextItReplaces) {
  const std::string id = note("T", "local text");
  auto apply = [&](const std::string& body) {
    auto merge = [&](SyncApply& a) -> Result<void> {
      SyncWrite w;
      w.id = id;
      w.row = RowChange::kWrite;
      w.note.title = "T";
      w.note.body = body;
      w.note.created_at = 1;
      w.note.updated_at = *now_;
      w.clock.vector = R"({"other":1})";
      return a.write(w);
    };
    ASSERT_TRUE(db().apply_sync(merge, {{"other", 1}}));
  };
  apply("remote text");
  EXPECT_EQ(db().get(id).value()->body, "remote text");
  EXPECT_EQ(bodies(id), std::vector<std::string>{"local text"});
  apply("remote text");
  EXPECT_EQ(bodies(id), std::vector<std::string>{"local text"});
}

// The tags are part of a state: a round that replaces only them keeps the ones it replaces.
TEST_F(HistoryTest, ASyncRoundKeepsTheTagsItReplaces) {
  const std::string id = note("T", "text");
  ASSERT_TRUE(db().add_tag(id, "old"));
  auto merge = [&](SyncApply& a) -> Result<void> {
    SyncWrite w;
    w.id = id;
    w.row = RowChange::kWrite;
    w.note.title = "T";
    w.note.body = "text";
    w.note.tags = {"new"};
    w.write_tags = true;
    w.note.created_at = 1;
    w.note.updated_at = *now_;
    w.clock.vector = R"({"other":1})";
    return a.write(w);
  };
  ASSERT_TRUE(db().apply_sync(merge, {{"other", 1}}));
  EXPECT_EQ(db().get(id).value()->tags, std::vector<std::string>{"new"});
  const auto list = db().note_history(id).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(db().get_revision(id, list[0].revision).value()->tags, std::vector<std::string>{"old"});
}

// A restore replaces the whole file, but not what the notes said: the restored notes keep their
// states from before the restore, and the texts the restore replaced become states too. A note
// the backup does not hold goes, with its history.
TEST_F(HistoryTest, ARestoreKeepsTheTextsItReplaces) {
  const std::string changed = note("T", "at backup");
  const std::string same = note("T", "unchanged");
  pass(kHour);
  ASSERT_TRUE(db().checkpoint_history(same));
  const auto backup = dir_ / "backup.db";
  ASSERT_TRUE(copy_database(path_, backup));
  const std::string later = note("T", "made after the backup");
  pass(kHour);
  save(changed, "second");  // "at backup" stood an hour: a state
  pass(kHour);
  save(changed, "third");  // "second" too
  pass(kHour);
  ASSERT_TRUE(db().checkpoint_history(later));

  auto r = db().restore_from(backup);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(db().get(changed).value()->body, "at backup");
  EXPECT_EQ(bodies(changed), (std::vector<std::string>{"third", "second", "at backup"}));
  EXPECT_EQ(bodies(same), std::vector<std::string>{"unchanged"});
  EXPECT_FALSE(db().get(later).value().has_value());
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM note_history WHERE note_id = '" + later + "'"),
            "0");
  // The restore can itself be undone from the history.
  const auto list = db().note_history(changed).value();
  ASSERT_FALSE(list.empty());
  auto back = db().restore_revision(changed, list.front().revision);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->body, "third");
}

// An import adds notes and never replaces one the store holds (a note with the same id is left
// out), so it replaces no text and adds no state.
TEST_F(HistoryTest, AnImportReplacesNoTextAndAddsNoState) {
  auto made =
      db().import_json(R"([{"id":"n1","title":"T","body":"mine","created_at":1,"updated_at":2}])");
  ASSERT_TRUE(made && *made == 1);
  pass(kHour);
  auto again = db().import_json(
      R"([{"id":"n1","title":"T","body":"theirs","created_at":1,"updated_at":3}])");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(db().get("n1").value()->body, "mine");
  EXPECT_TRUE(db().note_history("n1").value().empty());
}

TEST_F(HistoryTest, ClearOneOrAllAndDeleteTakesHistory) {
  const std::string a = note("T", "a");
  const std::string b = note("T", "b");
  const std::string c = note("T", "c");
  for (const auto& id : {a, b, c}) ASSERT_TRUE(db().checkpoint_history(id).value());
  EXPECT_EQ(db().clear_history(a).value(), 1);
  EXPECT_TRUE(db().note_history(a).value().empty());
  EXPECT_EQ(db().note_history(b).value().size(), 1u);

  ASSERT_TRUE(db().delete_note(b).value());
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM note_history WHERE note_id = '" + b + "'"), "0");

  EXPECT_EQ(db().clear_history(std::nullopt).value(), 1);
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM note_history"), "0");
}

// A year of states four hours apart, then thinning at its end: the tiers' counts, and every
// state kept is still readable whatever full states went.
TEST_F(HistoryTest, ThinningKeepsTiersAndReadableStates) {
  const std::string id = note("T", "start");
  const std::int64_t start = *now_;
  std::string body = "line\n";
  for (int h = 0; h < 365 * 6; ++h) {
    pass(4 * kHour);
    body += "line " + std::to_string(h) + "\n";
    save(id, body);
  }
  EXPECT_EQ(db().thin_history().value(), 0) << "saving thins as it goes";
  const std::int64_t end = *now_;
  auto list = db().note_history(id).value();
  std::int64_t day = 0, week = 0, quarter = 0, older = 0;
  for (const auto& e : list) {
    const std::int64_t age = end - e.saved_at;
    (age < kDay ? day : age < 7 * kDay ? week : age < 90 * kDay ? quarter : older) += 1;
  }
  EXPECT_EQ(day, 5);    // ages 4 h .. 20 h: the live text is the one saved last
  EXPECT_EQ(week, 36);  // ages 24 h .. 164 h, each in its own hour
  EXPECT_NEAR(quarter, 83, 1);
  EXPECT_NEAR(older, (365 - 90) / 7, 2);
  EXPECT_GE(list.back().saved_at, start);
  for (const auto& e : list) {
    auto r = db().get_revision(id, e.revision);
    ASSERT_TRUE(r && *r) << (r ? "missing" : r.error().message);
    EXPECT_TRUE((*r)->body.starts_with("line\n"));
  }
  // A month later without saves: a pass thins the rest.
  pass(30 * kDay);
  EXPECT_GT(db().thin_history().value(), 0);
  const auto thinned = db().note_history(id).value();
  EXPECT_LT(thinned.size(), list.size());
  for (const auto& e : thinned) {
    EXPECT_TRUE(db().get_revision(id, e.revision).value().has_value());
  }
}

TEST(HistoryThinning, NewestOfEachPeriodStays) {
  const std::int64_t now = 1'000 * kWeek;
  const std::vector<history::Dated> states = {
      {1, now - 2 * kHour},
      {2, now - 2 * kHour - 1},  // both younger than a day
      {3, now - 2 * kDay - 10 * kMinute},
      {4, now - 2 * kDay - 20 * kMinute},  // one clock hour
      {5, now - 30 * kDay - kHour},
      {6, now - 30 * kDay - 2 * kHour},  // one day
      {7, now - 200 * kDay},
      {8, now - 200 * kDay - kDay},  // one week
  };
  auto drop = history::to_drop(states, now);
  std::sort(drop.begin(), drop.end());
  EXPECT_EQ(drop, (std::vector<std::int64_t>{4, 6, 8}));
}

TEST(HistoryCodec, StatesRoundTripAnyBytes) {
  const history::State s{"t\xff", std::string("body\0with nul", 13), {"a", "", "b"}};
  const std::string bytes = history::encode(s);
  EXPECT_EQ(history::decode(bytes).value(), s);
  const auto alone = history::compress(bytes).value();
  EXPECT_EQ(history::decompress(alone).value(), bytes);
  const auto diff = history::compress(bytes, "reference text").value();
  EXPECT_EQ(history::decompress(diff, "reference text").value(), bytes);
  EXPECT_FALSE(history::decode(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(history::decompress("not a frame"));
}

TEST(HistoryUpgrade, VersionFourFileGainsAnEmptyHistory) {
  const auto dir = make_temp_dir();
  const auto file = dir / "v4.db";
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->import_json(
        R"([{"id":"a","title":"Alpha","body":"x","created_at":1,"updated_at":2}])"));
  }
  raw_exec(file,
           "DROP TRIGGER note_history_notes_ad; DROP TABLE note_history;"
           "PRAGMA user_version = 4;");
  auto db = Db::open(file);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(raw_query(file, "PRAGMA user_version"), "5");
  EXPECT_EQ(db->get("a").value()->title, "Alpha");
  EXPECT_TRUE(db->note_history("a").value().empty());
  ASSERT_TRUE(db->update("a", "Alpha 2", "y", false));  // its text stood since 1970
  EXPECT_EQ(db->note_history("a").value().size(), 1u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plim::store::test
