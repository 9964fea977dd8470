// Which queued work may still change which note, and the reads answered beside it.
#include "host/side_reads.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "host/sync_runner.hpp"

namespace plim::host {
namespace {

// Commands that change the one note named by their "id".
constexpr std::string_view kChangeOne[] = {"update_note", "delete_note", "add_tag", "remove_tag"};
// Commands that only add notes: an import inserts the notes the store does not hold yet and
// leaves every other as it is.
constexpr std::string_view kAddOnly[] = {"create_note", "duplicate_note", "import_notes_json",
                                         "import_notes_from_file"};

template <std::size_t N>
bool one_of(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The command's "id" when it is a string; null otherwise.
const std::string* id_of(const nlohmann::json& args) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find("id");
  return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

enum class Reach { none, one, every };

// What a page command may change, and for Reach::one which note.
Reach reach_of(std::string_view name, const nlohmann::json& args, std::string& id) {
  if (one_of(kChangeOne, name)) {
    const std::string* named = id_of(args);
    if (named == nullptr) return Reach::every;  // refused, but stay safe
    id = *named;
    return Reach::one;
  }
  if (one_of(kAddOnly, name)) return Reach::none;
  // Any other writing command (a restore, or one added later) may change every note.
  return SyncRunner::changes_notes(name) ? Reach::every : Reach::none;
}

}  // namespace

SideReads::SideReads(std::shared_ptr<store::Db> reader, Execution execution)
    : reads_(std::make_shared<AppState>(AppState{std::move(reader)}), nullptr, {},
             std::move(execution)) {}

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
  return [this, task = std::move(task)] {
    // Counted down even when the task throws: the queue ends only that task.
    struct Done {
      SideReads* self;
      ~Done() { self->end(nullptr); }
    } done{this};
    task();
  };
}

bool SideReads::answer(std::string_view name, const nlohmann::json& args, const Reply& reply) {
  if (name != "get_note") return false;
  {
    std::lock_guard guard(mutex_);
    if (changing_all_ > 0) return false;
    if (const std::string* id = id_of(args); id != nullptr && changing_.contains(*id)) return false;
  }
  return reads_.dispatch(name, args, reply);
}

}  // namespace plim::host
