// The command dispatcher: the table of command names, their arguments and store operations.
#include "host/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "host/command_args.hpp"
#include "host/file_commands.hpp"
#include "host/json_text.hpp"
#include "host/note_list_parts.hpp"
#include "host/utf8.hpp"
#include "store/json_text.hpp"
#include "sync/unseen.hpp"

namespace plim::host {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Store result -> answer: the converted value's JSON text, or the store's message unchanged.
template <class T, class Convert>
Answer from_store(store::Result<T> r, Convert convert) {
  if (!r) return std::unexpected(std::move(r.error().message));
  return convert(std::move(*r));
}

constexpr auto same = [](auto&& v) { return to_text(ojson(std::forward<decltype(v)>(v))); };
// Note lists come from the store as finished text.
constexpr auto text = [](std::string&& t) { return std::move(t); };
constexpr auto note_text = [](const store::Note& n) { return store::note_json_text(n); };
// A long text (the export document) as one JSON string, without copying it into a JSON value.
constexpr auto string_text = [](const std::string& text) {
  std::string out;
  store::reserve_text(out, text.size() + text.size() / 8 + 2);
  store::append_json_string(out, text);
  return out;
};
constexpr auto note_or_null = [](const std::optional<store::Note>& n) {
  return n ? store::note_json_text(*n) : std::string("null");
};

#define PLIM_ARG(var, expr) \
  auto var = (expr);        \
  if (!var) return std::unexpected(std::move(var.error()))

Answer list_notes(store::Db& db, const json&, const store::Progress&) {
  return from_store(db.list_json(), text);
}

Answer get_note(store::Db& db, const json& a, const store::Progress&) {
  PLIM_ARG(id, string_arg(a, "get_note", "id"));
  return from_store(db.get(*id), note_or_null);
}

Answer create_note(store::Db& db, const json&, const store::Progress&) {
  return from_store(db.create(), note_text);
}

Answer update_note(store::Db& db, const json& a, const store::Progress&) {
  PLIM_ARG(id, string_arg(a, "update_note", "id"));
  PLIM_ARG(title, string_arg(a, "update_note", "title"));
  PLIM_ARG(body, string_arg(a, "update_note", "body"));
  PLIM_ARG(pinned, bool_arg(a, "update_note", "pinned"));
  // Text typed over a version that another device replaced meanwhile: that version is kept too.
  if (auto kept = sync::keep_remote_text(db, *id, *title, *body); !kept) {
    return std::unexpected(std::move(kept.error().message));
  }
  return from_store(db.update(*id, *title, *body, *pinned), note_or_null);
}

Answer delete_note(store::Db& db, const json& a, const store::Progress&) {
  PLIM_ARG(id, string_arg(a, "delete_note", "id"));
  return from_store(db.delete_note(*id), same);
}

Answer duplicate_note(store::Db& db, const json& a, const store::Progress&) {
  PLIM_ARG(id, string_arg(a, "duplicate_note", "id"));
  return from_store(db.duplicate(*id), note_text);
}

Answer add_tag(store::Db& db, const json& a, const store::Progress&) {
  PLIM_ARG(id, string_arg(a, "add_tag", "id"));
  PLIM_ARG(tag, string_arg(a, "add_tag", "tag"));
  return from_store(db.add_tag(*id, *tag), same);
}

Answer remove_tag(store::Db& db, const json& a, const store::Progress&) {
  PLIM_ARG(id, string_arg(a, "remove_tag", "id"));
  PLIM_ARG(tag, string_arg(a, "remove_tag", "tag"));
  return from_store(db.remove_tag(*id, *tag), same);
}

Answer search_notes(store::Db& db, const json& a, const store::Progress&) {
  PLIM_ARG(query, string_arg(a, "search_notes", "query"));
  return from_store(db.search_json(*query), text);
}

// The ids of search_notes' notes in the order the page lists them (newest first), for the page,
// which holds the notes already: {"total": N, "ids": [...]}, the ids from `offset` (default 0),
// at most `limit` of them (default all).
Answer search_note_ids(store::Db& db, const json& a, const store::Progress&) {
  PLIM_ARG(query, string_arg(a, "search_note_ids", "query"));
  PLIM_ARG(offset, count_arg(a, "search_note_ids", "offset"));
  PLIM_ARG(limit, count_arg(a, "search_note_ids", "limit"));
  return from_store(db.search_ids_json(*query, offset->value_or(0),
                                       limit->value_or(std::numeric_limits<std::size_t>::max())),
                    text);
}

Answer import_notes_json(store::Db& db, const json& a, const store::Progress& progress) {
  PLIM_ARG(payload, string_arg(a, "import_notes_json", "payload"));
  return from_store(db.import_json(*payload, progress), same);
}

Answer export_notes_json(store::Db& db, const json&, const store::Progress& progress) {
  return from_store(db.export_json(progress), string_text);
}

// The path of the running program file (not its folder), as text.
Answer install_dir(store::Db&, const json&, const store::Progress&) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return to_text(replace_invalid_utf8(exe.native()));
}

#undef PLIM_ARG

struct Command {
  std::string_view name;
  Answer (*run)(store::Db&, const json&, const store::Progress&);
  const char* transfer = nullptr;  // "import" or "export": the command reports its progress
};

constexpr std::array<Command, 13> kCommands{{
    {"list_notes", list_notes},
    {"get_note", get_note},
    {"create_note", create_note},
    {"update_note", update_note},
    {"delete_note", delete_note},
    {"duplicate_note", duplicate_note},
    {"add_tag", add_tag},
    {"remove_tag", remove_tag},
    {"search_notes", search_notes},
    {"search_note_ids", search_note_ids},
    {"import_notes_json", import_notes_json, "import"},
    {"export_notes_json", export_notes_json, "export"},
    {"install_dir", install_dir},
}};

const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

void at_once(std::function<void()> task) { task(); }

// A required count argument, with string_arg's wording when it is missing.
std::expected<std::uint64_t, std::string> required_count(const json& a, std::string_view command,
                                                         std::string_view key) {
  auto n = count_arg(a, command, key);
  if (!n) return std::unexpected(std::move(n.error()));
  if (!*n) {
    return std::unexpected("command " + std::string(command) + " missing required key " +
                           std::string(key));
  }
  return **n;
}

// note_list_part: one part of the list begin_note_list holds.
Answer take_list_part(NoteListParts& lists, const json& a) {
  auto list = required_count(a, "note_list_part", "list");
  if (!list) return std::unexpected(std::move(list.error()));
  auto part = required_count(a, "note_list_part", "part");
  if (!part) return std::unexpected(std::move(part.error()));
  return lists.take(static_cast<std::int64_t>(
                        std::min<std::uint64_t>(*list, std::numeric_limits<std::int64_t>::max())),
                    *part);
}

}  // namespace

std::string to_text(const nlohmann::ordered_json& value) {
  std::string out;
  try {
    append_json_text(out, value);
  } catch (...) {
    // Only allocation can fail here; answer with valid JSON all the same.
    return "null";
  }
  return out;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(std::shared_ptr<AppState> state, FileDialogs* dialogs, Clock clock,
                       Execution execution)
    : state_(std::move(state)),
      dialogs_(dialogs),
      clock_(std::move(clock)),
      run_(std::move(execution)),
      lists_(std::make_shared<NoteListParts>()) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  if (!run_.worker) run_.worker = at_once;
  if (!run_.ui) run_.ui = at_once;
}

bool Dispatcher::dispatch(std::string_view name, const nlohmann::json& args, Reply reply) {
  if (dialogs_ != nullptr) {
    const FileWork work{state_->db, dialogs_, run_.worker, run_.ui, run_.progress};
    if (name == "export_notes_to_file") {
      export_notes_to_file(work, clock_, std::move(reply));
      return true;
    }
    if (name == "import_notes_from_file") {
      import_notes_from_file(work, std::move(reply));
      return true;
    }
  }
  if (name == "begin_note_list") {
    run_.worker([args = flat_args(args), reply = std::move(reply), db = state_->db, lists = lists_,
                 ui = run_.ui] {
      Answer answer;
      auto per_part = count_arg(args, "begin_note_list", "per_part");
      auto previews = args.contains("previews") ? bool_arg(args, "begin_note_list", "previews")
                                                : std::expected<bool, std::string>(false);
      if (!per_part) {
        answer = std::unexpected(std::move(per_part.error()));
      } else if (!previews) {
        answer = std::unexpected(std::move(previews.error()));
      } else {
        answer = lists->begin(*db, per_part->value_or(NoteListParts::kDefaultPerPart),
                              *previews ? store::NoteText::kPreview : store::NoteText::kBody);
      }
      ui([reply, answer = std::move(answer)]() mutable { reply(std::move(answer)); });
    });
    return true;
  }
  if (name == "note_list_part") {
    // Needs no store work, so it does not wait behind a long command on the worker.
    run_.ui([answer = take_list_part(*lists_, args), reply = std::move(reply)]() mutable {
      reply(std::move(answer));
    });
    return true;
  }
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  run_.worker([command, args = flat_args(args), reply = std::move(reply), db = state_->db,
               ui = run_.ui, sink = command->transfer ? run_.progress : ProgressSink()] {
    Answer answer;
    try {
      answer = command->run(*db, args,
                            sink ? thinned_progress(command->transfer, sink) : store::Progress());
    } catch (const std::exception& e) {
      answer = std::unexpected(std::string(e.what()));
    }
    ui([reply, answer = std::move(answer)]() mutable { reply(std::move(answer)); });
  });
  return true;
}

}  // namespace plim::host
