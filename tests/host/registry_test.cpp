// The registry walked whole, through the dispatcher as the window wires it (a worker thread, a
// user-interface thread, panels, backups and a sync runner on a real store file): every command
// answers exactly once, whatever its handler does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/backups.hpp"
#include "host/command_queue.hpp"
#include "host/command_table.hpp"
#include "host/dispatcher.hpp"
#include "host/sync_runner.hpp"
#include "temp_dir.hpp"

namespace plim::host {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Every panel is cancelled at once.
class CancellingPanels : public FileDialogs {
 public:
  // The choice is reported before the method returns, so a command that opens a panel carries on
  // within the same step and answers() has no panel to wait for.
  void save(const Filter&, const std::string&, Choice done) override { done(std::nullopt); }
  void open(const Filter&, Choice done) override { done(std::nullopt); }
  void choose_folder(Choice done) override { done(std::nullopt); }
};

// A window's worth of services over one store file, with the answers each command got.
class Window {
 public:
  // The span does not own its rows: a caller with its own table keeps it alive as long as the
  // window. The default is the full registry.
  explicit Window(std::span<const Command> table = commands())
      : state_(std::make_shared<AppState>(
            AppState{std::make_shared<store::Db>(store::Db::open(dir_ / "plim.db").value())})),
        backups_(state_, dir_ / "plim.db"),
        sync_(state_, SyncHooks{.worker = [this](std::function<void()> t) { worker_.post(t); },
                                .ui = [this](std::function<void()> t) { ui_.post(t); },
                                .status = {},
                                .notes_changed = {},
                                .watch = {}}),
        dispatcher_(
            [this] {
              // These pointers refer to members declared before dispatcher_, so they are built
              // before it and destroyed after it.
              Services s = Services::of(state_->db);
              s.dialogs = &panels_;
              s.backups = &backups_;
              s.sync = &sync_;
              return s;
            }(),
            Execution{.worker = [this](std::function<void()> t) { worker_.post(std::move(t)); },
                      .ui = [this](std::function<void()> t) { ui_.post(std::move(t)); },
                      .progress = {}},
            nullptr, table) {}

  ~Window() {
    // Stopping in the destructor's body comes before any member is destroyed. Queued tasks capture
    // this and lead to writes to answers_ under mutex_, and both of those are declared after the
    // queues, so they would be destroyed first.
    worker_.stop();
    ui_.stop();
  }

  bool send(std::string_view name, const json& args) {
    // The result tells whether the dispatcher took the command; the answer comes later through the
    // callback. The name is copied because the callback can run after the caller's string_view has
    // ended.
    return dispatcher_.dispatch(name, args, [this, name = std::string(name)](Answer a) {
      // Needs start() to have run: until then ui_thread_ holds a default id, which matches no
      // running thread.
      EXPECT_EQ(std::this_thread::get_id(), ui_thread_.load()) << name << " answered elsewhere";
      std::lock_guard lock(mutex_);
      // Answers are appended, not overwritten, so a second answer to one command shows up as a
      // count of 2.
      answers_[name].push_back(std::move(a));
    });
  }

  // Waits until both threads have run everything posted so far, twice over (a step that posts
  // the next one), then answers what came.
  std::map<std::string, std::vector<Answer>> answers() {
    // Each round drains the worker and then the user-interface queue, so a worker step that posts
    // its answer finishes in one round. A command that goes from the user-interface thread to the
    // worker and back needs two: round 1 passes its first step, round 2 the worker's step and then
    // the answer.
    for (int round = 0; round < 4; ++round) {
      // The tasks take these promises by reference, so both waits must come before the end of the
      // round.
      std::promise<void> worker_done, ui_done;
      worker_.post([&] { worker_done.set_value(); });
      worker_done.get_future().wait();
      ui_.post([&] {
        ui_thread_ = std::this_thread::get_id();
        ui_done.set_value();
      });
      ui_done.get_future().wait();
    }
    std::lock_guard lock(mutex_);
    return answers_;
  }

  // Learns which thread is the user-interface one before anything answers.
  void start() {
    std::promise<void> known;
    ui_.post([&] {
      ui_thread_ = std::this_thread::get_id();
      known.set_value();
    });
    // Waiting here puts the store to ui_thread_ ahead of the first send.
    known.get_future().wait();
  }

 private:
  // The order of these members matters: state_ opens its file in dir_ while being initialised, and
  // the hooks given to sync_ and dispatcher_ post to the two queues.
  testing::TempDir dir_;
  CommandQueue worker_;
  CommandQueue ui_;
  // Atomic because it is written on the user-interface thread and read on whichever thread an
  // answer arrives, which may be the wrong one.
  std::atomic<std::thread::id> ui_thread_;
  CancellingPanels panels_;
  std::shared_ptr<AppState> state_;
  Backups backups_;
  SyncRunner sync_;
  Dispatcher dispatcher_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Answer>> answers_;
};

// The registry's rows with their handler replaced, everything else as it is.
std::vector<Command> with_handler(Handler handler) {
  // Works on a copy, so the shared registry keeps its own handlers for the other tests.
  std::vector<Command> rows(commands().begin(), commands().end());
  for (Command& row : rows) row.handler = handler;
  return rows;
}

TEST(Registry, EveryCommandAnswersOnceOnTheWindowsThread) {
  // Arguments of every wrong kind: each command answers something, once.
  for (const json& args : {json::object(), json{{"id", 5}, {"name", json::array()}}, json(7)}) {
    SCOPED_TRACE(args.dump());
    // A new window for each kind of argument starts with no answers; a shared one would count 2
    // per command on the second pass.
    Window window;
    window.start();
    for (const Command& c : commands()) EXPECT_TRUE(window.send(c.name, args)) << c.name;
    const auto answers = window.answers();
    for (const Command& c : commands()) {
      const auto it = answers.find(std::string(c.name));
      ASSERT_NE(it, answers.end()) << c.name << " never answered";
      EXPECT_EQ(it->second.size(), 1u) << c.name;
    }
  }
}

TEST(Registry, WhateverAHandlerDoesThePageGetsOneAnswer) {
  struct Case {
    const char* what;
    Handler handler;
    std::string answer;  // the rejection's text
  };
  const std::vector<Case> cases = {
      {"throws", [](Call&, const Reply&) { throw std::runtime_error("disk on fire"); },
       "disk on fire"},
      {"throws something else", [](Call&, const Reply&) { throw 42; }, "the command failed"},
      {"answers, then throws",
       [](Call&, const Reply& reply) {
         // The first reply stands: the exception that follows must neither replace it nor add a
         // second answer.
         reply(std::unexpected(std::string("first")));
         throw std::runtime_error("second");
       },
       "first"},
      {"answers twice",
       [](Call&, const Reply& reply) {
         reply(std::unexpected(std::string("first")));
         reply("second");
       },
       "first"},
      {"drops its reply", [](Call&, const Reply&) {}, "ended without an answer"},
      {"posts a step that throws",
       [](Call& call, const Reply&) {
         // The throw comes on the worker, outside the handler's own call, and must still end in a
         // rejection.
         call.worker([] { throw std::runtime_error("later on the worker"); });
       },
       "later on the worker"},
      {"posts a step that drops the reply",
       [](Call& call, const Reply& reply) { call.ui([reply] {}); }, "ended without an answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the window, so the rows outlive the dispatcher that was given a view of
    // them.
    const std::vector<Command> rows = with_handler(c.handler);
    Window window(rows);
    window.start();
    for (const Command& row : rows) EXPECT_TRUE(window.send(row.name, json::object()));
    const auto answers = window.answers();
    for (const Command& row : rows) {
      const auto it = answers.find(std::string(row.name));
      ASSERT_NE(it, answers.end()) << row.name << " never answered";
      ASSERT_EQ(it->second.size(), 1u) << row.name;
      const Answer& a = it->second.front();
      // Also catches a wrong winner in the "answers twice" case, where the second reply is a
      // success.
      ASSERT_FALSE(a.has_value()) << row.name;
      EXPECT_NE(a.error().find(c.answer), std::string::npos) << row.name << ": " << a.error();
    }
  }
}

TEST(Registry, UnknownCommandsAndMissingPartsAreNotFound) {
  testing::TempDir dir;
  auto db = std::make_shared<store::Db>(store::Db::open(dir / "plim.db").value());
  // No dialogs, backups or sync are set here, so the last three names below are refused although
  // the registry has them. "LIST_NOTES" shows that case counts.
  Dispatcher cli(Services::of(db));
  for (const char* name :
       {"no_such_command", "", "LIST_NOTES", "export_notes_to_file", "list_backups", "sync_now"}) {
    EXPECT_FALSE(cli.dispatch(name, json::object(), [](Answer) { FAIL(); })) << name;
  }
  EXPECT_EQ(not_found_text("no_such_command"), "Command no_such_command not found");
  std::optional<Answer> answer;
  EXPECT_TRUE(cli.dispatch("list_notes", json::object(), [&](Answer a) { answer = a; }));
  // The answer is read right after dispatch, so without an Execution the command must have
  // answered before dispatch returned.
  EXPECT_EQ(answer, Answer("[]"));
}

TEST(Registry, InstallDirIsTheProgramAsItStarted) {
  testing::TempDir dir;
  Services services =
      Services::of(std::make_shared<store::Db>(store::Db::open(dir / "plim.db").value()));
  services.program = "/opt/plim/bin/plim";
  Dispatcher d(services);
  std::optional<Answer> answer;
  ASSERT_TRUE(d.dispatch("install_dir", json::object(), [&](Answer a) { answer = a; }));
  EXPECT_EQ(answer, Answer("\"/opt/plim/bin/plim\""));
}

// After an update has renamed a new file over the running program, install_dir still names the
// program's file, not the kernel's "… (deleted)" for the replaced one. The test runs a copy of
// this test program, which replaces its own file before it asks.
TEST(Registry, InstallDirAfterTheProgramFileWasReplaced) {
  // One test plays two parts: with the variable set, this process is the copy started further
  // down.
  if (const char* out = std::getenv("PLIM_TEST_INSTALL_DIR_OUT")) {
    // Built before the file is replaced and asked afterwards, so the answer has to survive the
    // replacement.
    Dispatcher d(Services::of(std::make_shared<store::Db>(store::Db::open_in_memory().value())));
    const std::filesystem::path self = running_program();
    std::filesystem::copy_file(self, self.string() + ".new");
    // A rename swaps the directory entry while the running process keeps the old file.
    std::filesystem::rename(self.string() + ".new", self);
    std::optional<Answer> answer;
    ASSERT_TRUE(d.dispatch("install_dir", json::object(), [&](Answer a) { answer = a; }));
    std::ofstream(out) << answer->value_or("rejected: " + answer->error());
    // Without this return the copy would go on to start a copy of itself.
    return;
  }
  testing::TempDir dir;
  const std::filesystem::path copy = dir / "plim-copy";
  std::filesystem::copy_file(running_program(), copy);
  // The variable is set for the child alone, and the filter keeps it to this one test.
  const std::string command = "PLIM_TEST_INSTALL_DIR_OUT='" + (dir / "answer").string() + "' '" +
                              copy.string() +
                              "' --gtest_filter=Registry.InstallDirAfterTheProgramFileWasReplaced"
                              " >/dev/null 2>&1";
  // A zero status means the child's own assertions held too.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir / "answer");
  const std::string answer{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(answer, json(copy.string()).dump());
}

}  // namespace
}  // namespace plim::host
