// Reads beside the worker, on a real store file: a note opens while the worker is held, and a
// read waits behind any queued work that may still change its note.
#include "host/side_reads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "host/command_queue.hpp"
#include "host/dispatcher.hpp"
#include "temp_dir.hpp"

namespace plim::host {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class SideReadsTest : public ::testing::Test {
 protected:
  SideReadsTest() {
    db_ = std::make_shared<store::Db>(store::Db::open(dir_ / "plim.db").value());
    a_ = make("A");
    b_ = make("B");
    reads_ = std::make_unique<SideReads>(
        std::make_shared<store::Db>(db_->open_reader().value()),
        Execution{.worker = [this](std::function<void()> t) { queue_.post(std::move(t)); },
                  .ui = [](std::function<void()> t) { t(); },
                  .progress = {}});
  }

  std::string make(const std::string& title) {
    const auto note = db_->create().value();
    EXPECT_TRUE(db_->update(note.id, title, title + " body", false));
    return note.id;
  }

  // The side read's answer for id, or nullopt when it was left to the worker's queue.
  std::optional<Answer> side_get(const std::string& id) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    if (!reads_->answer("get_note", json{{"id", id}},
                        [answered](Answer a) { answered->set_value(std::move(a)); })) {
      return std::nullopt;
    }
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }
  bool answered_beside(const std::string& id) { return side_get(id).has_value(); }

  testing::TempDir dir_;
  std::shared_ptr<store::Db> db_;
  std::string a_, b_;
  CommandQueue queue_;
  std::unique_ptr<SideReads> reads_;
};

// A note opens while the store's worker is busy (a long import stands in as a held task), and
// the answer is the dispatcher's own, for a note, a missing note and a refused call alike.
TEST_F(SideReadsTest, AnswersAsTheDispatcherWhileTheWorkerIsHeld) {
  CommandQueue worker;
  std::promise<void> release;
  worker.post([held = release.get_future().share()] { held.wait(); });

  Dispatcher direct(std::make_shared<AppState>(AppState{db_}), nullptr);
  for (const json& args : {json{{"id", a_}}, json{{"id", "missing"}}, json{{"id", 7}}, json()}) {
    Answer expected;
    ASSERT_TRUE(direct.dispatch("get_note", args, [&](Answer a) { expected = std::move(a); }));
    std::promise<Answer> got;
    ASSERT_TRUE(reads_->answer("get_note", args, [&](Answer a) { got.set_value(std::move(a)); }));
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << args.dump();
    EXPECT_EQ(future.get(), expected) << args.dump();
  }
  EXPECT_NE(side_get(a_)->value().find("\"A body\""), std::string::npos);
  EXPECT_FALSE(reads_->answer("list_notes", json::object(), [](Answer) { FAIL(); }));
  release.set_value();
}

// Which notes a command holds back until its reply: its own note for a change to one note,
// every note for a restore (or a change whose note is not named), none for reads and for
// commands that only add notes.
TEST_F(SideReadsTest, ACommandHoldsBackTheNotesItMayChangeUntilItsReply) {
  struct Case {
    const char* name;
    json args;
    bool holds_a, holds_b;
  };
  const std::vector<Case> cases = {
      {"update_note", {{"id", a_}, {"title", "x"}, {"body", ""}, {"pinned", false}}, true, false},
      {"delete_note", {{"id", a_}}, true, false},
      {"add_tag", {{"id", a_}, {"tag", "t"}}, true, false},
      {"remove_tag", {{"id", a_}, {"tag", "t"}}, true, false},
      {"update_note", {{"title", "no id"}}, true, true},
      {"restore_backup", {{"name", "plim-2026-12-16-100000.db"}}, true, true},
      {"create_note", json::object(), false, false},
      {"duplicate_note", {{"id", a_}}, false, false},
      {"import_notes_json", {{"payload", "[]"}}, false, false},
      {"import_notes_from_file", json::object(), false, false},
      {"list_notes", json::object(), false, false},
      {"get_note", {{"id", a_}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    int replies = 0;
    const Reply tracked = reads_->track(c.name, c.args, [&](Answer) { ++replies; });
    EXPECT_EQ(answered_beside(a_), !c.holds_a);
    EXPECT_EQ(answered_beside(b_), !c.holds_b);
    tracked("done");
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(answered_beside(a_));
    EXPECT_TRUE(answered_beside(b_));
  }

  // Two saves of one note: it is held back until both have replied.
  const json save = {{"id", a_}, {"title", "x"}, {"body", ""}, {"pinned", false}};
  const Reply first = reads_->track("update_note", save, [](Answer) {});
  const Reply second = reads_->track("update_note", save, [](Answer) {});
  first("done");
  EXPECT_FALSE(answered_beside(a_));
  second("done");
  EXPECT_TRUE(answered_beside(a_));
}

// Work queued outside the page's commands (a sync round) holds back every note until it has
// run, and a read after it sees what it wrote.
TEST_F(SideReadsTest, QueuedWorkHoldsBackEveryNoteUntilItHasRun) {
  CommandQueue worker;
  std::promise<void> release;
  std::promise<void> ran;
  worker.post(reads_->track_all([&, held = release.get_future().share()] {
    held.wait();
    ASSERT_TRUE(db_->update(b_, "B2", "changed", false));
    ran.set_value();
  }));
  EXPECT_FALSE(answered_beside(a_));
  EXPECT_FALSE(answered_beside(b_));
  release.set_value();
  ran.get_future().wait();
  // The count drops as the task returns, just after it reported having run.
  for (int i = 0; i < 1000 && !answered_beside(b_); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_NE(side_get(b_)->value().find("\"changed\""), std::string::npos);
}

}  // namespace
}  // namespace plim::host
