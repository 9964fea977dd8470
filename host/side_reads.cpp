// Which queued work may still change which note, and the reads answered beside it.
#include "host/side_reads.hpp"

#include <iostream>
#include <utility>

namespace plim::host {
namespace {

// The command's "id" when it is a string; null otherwise.
const std::string* id_of(const nlohmann::json& args) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find("id");
  return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

enum class Reach { none, one, every };

// What a command may change, and for Reach::one which note. An unknown name changes nothing:
// it is refused.
Reach reach_of(std::string_view name, const nlohmann::json& args, std::string& id) {
  const Command* row = find_command(commands(), name);
  switch (row != nullptr ? row->changes : Changes::nothing) {
    case Changes::nothing:
    case Changes::added_notes:
      return Reach::none;
    case Changes::named_note:
      if (const std::string* named = id_of(args); named != nullptr) {
        id = *named;
        return Reach::one;
      }
      return Reach::every;  // refused, but stay safe
    case Changes::every_note:
    case Changes::synced_notes:
      return Reach::every;
  }
  return Reach::every;
}

}  // namespace

SideReads::SideReads(OpenReader open_reader, Execution execution)
    : open_reader_(std::move(open_reader)), execution_(std::move(execution)) {}

SideReads::SideReads(std::shared_ptr<store::Db> reader, Execution execution)
    : execution_(std::move(execution)) {
  reads_.emplace(Services::of(std::move(reader)), execution_);
}

Dispatcher* SideReads::reads() {
  if (reads_) return &*reads_;
  if (unavailable_) return nullptr;
  auto reader =
      open_reader_
          ? open_reader_()
          : store::Result<store::Db>(std::unexpected(store::Error{"no reading connection"}));
  if (!reader) {
    unavailable_ = true;
    return nullptr;
  }
  reads_.emplace(Services::of(std::make_shared<store::Db>(std::move(*reader))), execution_);
  return &*reads_;
}

void SideReads::begin(const std::string* id) {
  std::lock_guard guard(mutex_);
  if (id == nullptr) {
    ++changing_all_;
  } else {
    ++changing_[*id];
  }
}

void SideReads::end(const std::string* id) {
  std::lock_guard guard(mutex_);
  if (id == nullptr) {
    --changing_all_;
  } else if (const auto it = changing_.find(*id); it != changing_.end() && --it->second == 0) {
    changing_.erase(it);
  }
}

Reply SideReads::track(std::string_view name, const nlohmann::json& args, Reply reply) {
  std::string id;
  const Reach reach = reach_of(name, args, id);
  if (reach == Reach::none) return reply;
  auto note = reach == Reach::one ? std::make_shared<std::string>(std::move(id)) : nullptr;
  begin(note.get());
  // The reply is called once the command's work has been done, so a read that finds the count
  // back at zero sees its change.
  return [this, note, reply = std::move(reply)](Answer answer) {
    end(note.get());
    reply(std::move(answer));
  };
}

std::function<void()> SideReads::track_all(std::function<void()> task) {
  begin(nullptr);
  // Counted down when the task has run, also when it throws, and when it is dropped unrun.
  std::shared_ptr<void> done(nullptr, [this](void*) { end(nullptr); });
  return [done = std::move(done), task = std::move(task)] { task(); };
}

bool SideReads::answer(std::string_view name, const nlohmann::json& args, const Reply& reply) {
  const Command* row = find_command(commands(), name);
  if (row == nullptr || row->runs_on != RunsOn::reader) return false;
  {
    std::lock_guard guard(mutex_);
    if (changing_all_ > 0) return false;
    if (const std::string* id = id_of(args); id != nullptr && changing_.contains(*id)) return false;
  }
  Dispatcher* reads = this->reads();
  return reads != nullptr && reads->dispatch(name, args, reply);
}

}  // namespace plim::host
