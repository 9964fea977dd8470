// The worker thread's FIFO of tasks.
#include "host/command_queue.hpp"

#include <exception>
#include <iostream>
#include <utility>

namespace plim::host {

CommandQueue::CommandQueue() = default;

CommandQueue::~CommandQueue() { stop(); }

void CommandQueue::post(Task task) {
  {
    std::lock_guard guard(mutex_);
    if (stopping_ && std::this_thread::get_id() != thread_.get_id()) return;
    tasks_.push_back(std::move(task));
    if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
  }
  wake_.notify_one();
}

void CommandQueue::stop() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void CommandQueue::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock guard(mutex_);
      wake_.wait(guard, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and nothing is left to run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      // Commands answer their failures themselves (the dispatcher's boundary); whatever still
      // escapes ends only this task, and is told.
      std::cerr << "[plim] a queued task failed: " << e.what() << '\n';
    } catch (...) {
      std::cerr << "[plim] a queued task failed\n";
    }
  }
}

}  // namespace plim::host
