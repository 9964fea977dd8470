// The dispatcher on its worker thread, as the window runs it: a real store file, a real
// CommandQueue, and a stand-in for the user-interface thread that the test thread pumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/command_queue.hpp"
#include "host/dispatcher.hpp"
#include "temp_dir.hpp"

namespace plim::host {
namespace {

using json = nlohmann::json;

// The user-interface thread's queue: tasks posted from any thread, run by the test thread in
// pump(), in the order they were posted.
class UiThread {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard guard(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }
  // Runs posted tasks until done() holds (checked between tasks); fails after 60 s.
  void pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock guard(mutex_);
        if (!wake_.wait_until(guard, deadline, [this] { return !tasks_.empty(); })) {
          FAIL() << "nothing arrived on the user-interface thread";
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  std::size_t waiting() {
    std::lock_guard guard(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

// What reached the user-interface thread, in arrival order.
struct Arrival {
  std::string what;  // "reply <n>" or "progress <kind>"
  std::optional<Answer> answer;
  std::optional<TransferProgress> progress;
  std::thread::id thread;
  std::thread::id sent_from;  // for progress: the thread that reported it
};

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() {
    auto db = store::Db::open(dir_ / "plim.db");
    EXPECT_TRUE(db.has_value());
    state_ = std::make_shared<AppState>(AppState{std::make_shared<store::Db>(std::move(*db))});
    start();
  }
  ~WorkerTest() override { queue_.reset(); }

  void start() {
    queue_.emplace();
    const Post ui = [this](std::function<void()> task) { ui_.post(std::move(task)); };
    dispatcher_.emplace(
        state_, nullptr, Clock{},
        Execution{.worker = [this](std::function<void()> t) { queue_->post(std::move(t)); },
                  .ui = ui,
                  .progress =
                      [this, ui](const TransferProgress& p) {
                        const auto from = std::this_thread::get_id();
                        ui([this, p, from] {
                          arrivals_.push_back({"progress " + p.kind, std::nullopt, p,
                                               std::this_thread::get_id(), from});
                        });
                      }});
  }

  // Sends a command without waiting; its answer arrives in arrivals_ as "reply <n>".
  int send(std::string_view name, const json& args) {
    const int n = sent_++;
    EXPECT_TRUE(dispatcher_->dispatch(name, args, [this, n](Answer a) {
      arrivals_.push_back({"reply " + std::to_string(n),
                           std::move(a),
                           std::nullopt,
                           std::this_thread::get_id(),
                           {}});
    }));
    return n;
  }
  std::size_t replies() const {
    std::size_t n = 0;
    for (const Arrival& a : arrivals_) n += a.answer.has_value();
    return n;
  }
  void pump_all() {
    ui_.pump_until([this] { return replies() == static_cast<std::size_t>(sent_); });
  }
  const Arrival& reply(int n) {
    for (const Arrival& a : arrivals_) {
      if (a.what == "reply " + std::to_string(n)) return a;
    }
    throw std::runtime_error("no reply " + std::to_string(n));
  }
  json value(int n) {
    const Arrival& a = reply(n);
    EXPECT_TRUE(*a.answer) << a.answer->error();
    return json::parse(**a.answer);
  }

  // Holds the worker until the returned promise is set, so that what is sent meanwhile queues.
  std::promise<void> hold_worker() {
    std::promise<void> gate;
    auto opened = std::make_shared<std::shared_future<void>>(gate.get_future().share());
    queue_->post([opened] { opened->wait(); });
    return gate;
  }

  static std::string document(int n) {
    json notes = json::array();
    for (int i = 0; i < n; ++i) {
      notes.push_back({{"id", "doc-" + std::to_string(i)},
                       {"title", "imported " + std::to_string(i)},
                       {"body", "words of note " + std::to_string(i)},
                       {"tags", {"batch"}}});
    }
    return json{{"version", 1}, {"notes", notes}}.dump();
  }

  testing::TempDir dir_;
  std::shared_ptr<AppState> state_;
  UiThread ui_;
  std::optional<Dispatcher> dispatcher_;
  std::optional<CommandQueue> queue_;
  std::vector<Arrival> arrivals_;
  int sent_ = 0;
};

TEST_F(WorkerTest, ASaveThenAListSentWithoutWaitingTheListSeesTheSave) {
  send("create_note", {});
  pump_all();
  const std::string id = value(0)["id"];

  // While the worker is busy, the page sends saves and lists without waiting for answers, and a
  // long import between them; dispatch returns at once and nothing is answered yet.
  std::promise<void> gate = hold_worker();
  std::vector<std::pair<int, int>> rounds;  // (save, list) of each round
  for (int i = 0; i < 20; ++i) {
    if (i == 10) send("import_notes_json", {{"payload", document(2000)}});
    const int save = send("update_note", {{"id", id},
                                          {"title", "round " + std::to_string(i)},
                                          {"body", "body " + std::to_string(i)},
                                          {"pinned", i % 2 == 0}});
    rounds.emplace_back(save, send(i % 3 == 0 ? "search_notes" : "list_notes",
                                   i % 3 == 0 ? json{{"query", "round"}} : json::object()));
  }
  EXPECT_EQ(replies(), 1u);
  EXPECT_EQ(ui_.waiting(), 0u);
  gate.set_value();
  pump_all();

  // Every answer arrived on the user-interface thread, in the order the commands were sent.
  std::vector<int> order;
  for (const Arrival& a : arrivals_) {
    if (!a.answer) continue;
    EXPECT_EQ(a.thread, std::this_thread::get_id()) << a.what;
    order.push_back(std::stoi(a.what.substr(6)));
  }
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_EQ(order[i], order[i - 1] + 1);

  for (std::size_t i = 0; i < rounds.size(); ++i) {
    const auto [save, list] = rounds[i];
    EXPECT_EQ(value(save)["body"], "body " + std::to_string(i));
    const json notes = value(list);
    ASSERT_FALSE(notes.empty());
    // The saved note is in the list with what was saved just before the list was sent.
    std::optional<json> seen;
    for (const json& n : notes) {
      if (n["id"] == id) seen = n;
    }
    ASSERT_TRUE(seen) << "round " << i;
    EXPECT_EQ((*seen)["body"], "body " + std::to_string(i)) << "round " << i;
    EXPECT_EQ((*seen)["pinned"], i % 2 == 0) << "round " << i;
    // Lists sent after the import hold its notes; those sent before do not.
    if (i % 3 != 0) {
      EXPECT_EQ(notes.size(), i >= 10 ? 2001u : 1u) << "round " << i;
    }
  }
}

TEST_F(WorkerTest, StoppingFinishesTheWritesStillQueued) {
  send("create_note", {});
  pump_all();
  const std::string id = value(0)["id"];

  std::promise<void> gate = hold_worker();
  send("update_note", {{"id", id}, {"title", "last words"}, {"body", "typed"}, {"pinned", false}});
  send("import_notes_json", {{"payload", document(500)}});
  // Quitting: the event loop has ended, so no answer will be delivered; the queue is stopped
  // while the worker is still held.
  std::thread release([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.set_value();
  });
  queue_->stop();
  release.join();
  queue_->post([] { ADD_FAILURE() << "ran after stop"; });

  auto db = store::Db::open(dir_ / "plim.db");
  ASSERT_TRUE(db);
  auto note = db->get(id);
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->title, "last words");
  EXPECT_EQ(db->list()->size(), 501u);
}

TEST_F(WorkerTest, ImportAndExportReportProgressBeforeTheirAnswer) {
  constexpr int kNotes = 3000;
  const int import = send("import_notes_json", {{"payload", document(kNotes)}});
  const int export_ = send("export_notes_json", {});
  const int list = send("list_notes", {});
  pump_all();
  EXPECT_EQ(value(import), kNotes);

  // Per transfer: first (0, 0) as it begins, counts that never go back, the last one complete;
  // all reported on the worker, delivered on the user-interface thread before the answer.
  for (const auto& [kind, answer] : {std::pair{"import", import}, std::pair{"export", export_}}) {
    std::vector<TransferProgress> seen;
    std::size_t reply_at = 0;
    for (std::size_t i = 0; i < arrivals_.size(); ++i) {
      const Arrival& a = arrivals_[i];
      if (a.what == "reply " + std::to_string(answer)) reply_at = i;
      if (a.what != std::string("progress ") + kind) continue;
      EXPECT_EQ(reply_at, 0u) << kind << ": progress after the answer";
      EXPECT_NE(a.sent_from, std::this_thread::get_id());
      EXPECT_EQ(a.thread, std::this_thread::get_id());
      seen.push_back(*a.progress);
    }
    ASSERT_GE(seen.size(), 2u) << kind;
    EXPECT_EQ(seen.front().done, 0) << kind;
    EXPECT_EQ(seen.front().total, 0) << kind;
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_GE(seen[i].done, seen[i - 1].done) << kind;
      if (seen[i].total > 0) {
        EXPECT_EQ(seen[i].total, kNotes) << kind;
      }
    }
    EXPECT_EQ(seen.back().done, kNotes) << kind;
  }
  // A plain list reports nothing: every report arrived before its answer.
  const Arrival* list_reply = &reply(list);
  EXPECT_FALSE(std::any_of(list_reply, std::as_const(arrivals_).data() + arrivals_.size(),
                           [](const Arrival& a) { return a.progress.has_value(); }));
}

// Answers every panel with one file.
class FilePanel : public FileDialogs {
 public:
  explicit FilePanel(std::string location) : location_(std::move(location)) {}
  void save(const Filter&, const std::string&, Choice done) override { done(location_); }
  void open(const Filter&, Choice done) override { done(location_); }
  void choose_folder(Choice done) override { done(location_); }

 private:
  std::string location_;
};

// An import chosen in a panel runs beside the worker: a save sent while it runs is answered
// before the import has ended (here the import waits in its first progress report until the
// save's answer has arrived), and the import still answers with its notes afterwards.
TEST_F(WorkerTest, ASaveIsAnsweredWhileAnImportFromAPanelRuns) {
  send("create_note", {});
  pump_all();
  const std::string id = value(0)["id"];
  testing::write_bytes(dir_ / "in.json", document(300));
  FilePanel panel((dir_ / "in.json").string());
  Services services = Services::of(state_->db);
  services.dialogs = &panel;
  CommandQueue imports;
  std::promise<void> save_answered;
  std::shared_future<void> answered = save_answered.get_future().share();
  std::atomic<bool> waited_in_time{true};
  std::atomic<bool> reported{false};
  Dispatcher with_panels(
      services,
      Execution{.worker = [this](std::function<void()> t) { queue_->post(std::move(t)); },
                .ui = [this](std::function<void()> t) { ui_.post(std::move(t)); },
                .progress =
                    [&](const TransferProgress&) {
                      if (reported.exchange(true)) return;
                      waited_in_time =
                          answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
                    },
                .background = [&imports](std::function<void()> t) { imports.post(std::move(t)); }});
  std::optional<Answer> imported;
  std::optional<Answer> saved;
  ASSERT_TRUE(with_panels.dispatch("import_notes_from_file", json::object(),
                                   [&](Answer a) { imported = std::move(a); }));
  ASSERT_TRUE(with_panels.dispatch(
      "update_note", {{"id", id}, {"title", "t"}, {"body", "saved meanwhile"}, {"pinned", false}},
      [&](Answer a) { saved = std::move(a); }));
  ui_.pump_until([&] { return saved.has_value(); });
  EXPECT_FALSE(imported.has_value());
  save_answered.set_value();
  ui_.pump_until([&] { return imported.has_value(); });
  imports.stop();
  EXPECT_TRUE(waited_in_time);
  ASSERT_TRUE(*saved) << saved->error();
  ASSERT_TRUE(*imported) << imported->error();
  EXPECT_EQ(json::parse(**imported)["added"], 300);
  EXPECT_EQ(state_->db->get(id)->value().body, "saved meanwhile");
}

TEST_F(WorkerTest, UnknownCommandsAreRefusedAtOnceWithoutReachingTheWorker) {
  std::promise<void> gate = hold_worker();
  EXPECT_FALSE(dispatcher_->dispatch("List_notes", json::object(), [](Answer) {
    ADD_FAILURE() << "answered an unknown command";
  }));
  gate.set_value();
}

}  // namespace
}  // namespace plim::host
