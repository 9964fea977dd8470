// One worker thread that runs tasks in the order they were posted: the window's store work and
// file reading and writing, kept off the user-interface thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace plim::host {

class CommandQueue {
 public:
  using Task = std::function<void()>;

  // The worker thread starts with the first task.
  CommandQueue();
  // stop().
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Any thread. Runs task on the worker thread after every task posted before it, so commands
  // keep the order in which the page sent them (a save, then a list that sees it). A task is
  // also the hook for "once everything sent so far has been answered": it runs after the
  // earlier tasks, whose answers are therefore already on their way. A task that throws ends
  // only itself. Once stop() has begun, only the worker's own tasks may still post (what they
  // post runs before the thread ends); posts from other threads are dropped.
  void post(Task task);

  // Runs every task already posted, including those posted while draining, then ends the worker
  // thread and returns: a write queued before quitting is finished, never cut off. Call it from
  // a thread other than the worker's; a second call returns at once.
  void stop();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;  // started by the first post, under mutex_
};

}  // namespace plim::host
