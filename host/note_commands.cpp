// The note commands: arguments read from the page's object, store operations, JSON answers.
#include "host/note_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "host/command_args.hpp"
#include "host/dispatcher.hpp"
#include "host/json_text.hpp"
#include "host/note_list_parts.hpp"
#include "host/utf8.hpp"
#include "store/clock.hpp"
#include "store/json_text.hpp"
#include "sync/unseen.hpp"

namespace plim::host {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Store result -> answer: the converted value's JSON text, or the store's message unchanged.
template <class T, class Convert>
Answer from_store(store::Result<T> r, Convert convert) {
  // On failure convert is not called, so converters may assume they have a value.
  if (!r) return std::unexpected(std::move(r.error().message));
  // Passes an rvalue, which lets text take over the store's finished string instead of copying it.
  return convert(std::move(*r));
}

// For plain results such as a flag or a count, which need no shaping beyond becoming a JSON value.
constexpr auto same = [](auto&& v) { return to_text(ojson(std::forward<decltype(v)>(v))); };
// Note lists come from the store as finished text.
constexpr auto text = [](std::string&& t) { return std::move(t); };
constexpr auto note_text = [](const store::Note& n) { return store::note_json_text(n); };
// A long text (the export document) as one JSON string, without copying it into a JSON value.
constexpr auto string_text = [](const std::string& text) {
  std::string out;
  // Room for the two quotes and for escapes adding an eighth: 8,000,000 bytes reserve 9,000,002.
  // More escapes than that still work, but the string then has to grow.
  store::reserve_text(out, text.size() + text.size() / 8 + 2);
  store::append_json_string(out, text);
  return out;
};
constexpr auto note_or_null = [](const std::optional<store::Note>& n) {
  return n ? store::note_json_text(*n) : std::string("null");
};

// A required count argument, with string_arg's wording when it is missing.
std::expected<std::uint64_t, std::string> required_count(const json& a, std::string_view command,
                                                         std::string_view key) {
  // Two layers: the expected fails when the argument is unusable, while the optional inside is
  // empty when it was not given. Both become errors here, so the caller gets a plain number.
  auto n = count_arg(a, command, key);
  if (!n) return std::unexpected(std::move(n.error()));
  if (!*n) {
    return std::unexpected("command " + std::string(command) + " missing required key " +
                           std::string(key));
  }
  return **n;
}

// A revision argument as the store numbers revisions; numbers beyond them name none.
std::int64_t revision_number(std::uint64_t n) {
  // Clamped before the cast, because 2^63 would otherwise turn into a negative number; it becomes
  // 2^63 - 1 instead.
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

// Declares var in the handler and returns from the handler itself on an error, so later lines may
// dereference var unchecked. It expands to two statements and therefore must not be the unbraced
// body of an if.
#define PLIM_ARG(var, expr) \
  auto var = (expr);        \
  if (!var) return std::unexpected(std::move(var.error()))

}  // namespace

Answer list_notes(Call& c) { return from_store(c.db.list_json(), text); }

Answer get_note(Call& c) {
  PLIM_ARG(id, string_arg(c.args, "get_note", "id"));
  return from_store(c.db.get(*id), note_or_null);
}

Answer create_note(Call& c) { return from_store(c.db.create(), note_text); }

Answer update_note(Call& c) {
  PLIM_ARG(id, string_arg(c.args, "update_note", "id"));
  PLIM_ARG(title, string_arg(c.args, "update_note", "title"));
  PLIM_ARG(body, string_arg(c.args, "update_note", "body"));
  PLIM_ARG(pinned, bool_arg(c.args, "update_note", "pinned"));
  // Text typed over a version that another device replaced meanwhile: that version is kept too.
  if (auto kept = sync::keep_remote_text(c.db, *id, *title, *body); !kept) {
    // Leaves before the update below, so the note is not overwritten when the other device's text
    // could not be kept. Swapping the two steps would lose that guarantee.
    return std::unexpected(std::move(kept.error().message));
  }
  return from_store(c.db.update(*id, *title, *body, *pinned), note_or_null);
}

Answer delete_note(Call& c) {
  PLIM_ARG(id, string_arg(c.args, "delete_note", "id"));
  return from_store(c.db.delete_note(*id), same);
}

Answer trash_note(Call& c) {
  PLIM_ARG(id, string_arg(c.args, "trash_note", "id"));
  // The moment of trashing is taken here; purge_trash later measures the note's age against the
  // same clock.
  return from_store(c.db.trash_note(*id, store::now_ms()), same);
}

Answer restore_note(Call& c) {
  PLIM_ARG(id, string_arg(c.args, "restore_note", "id"));
  return from_store(c.db.restore_note(*id), note_or_null);
}

Answer list_trash(Call& c) {
  return from_store(c.db.list_trash(),
                    [](const std::vector<store::Note>& n) { return store::notes_json_text(n); });
}

Answer empty_trash(Call& c) {
  PLIM_ARG(ids, strings_arg(c.args, "empty_trash", "ids"));
  // The outer value is the argument check, the inner one whether "ids" was given. An empty list
  // still counts as given and goes to the overload with ids, so it does not empty the whole Trash.
  return from_store(*ids ? c.db.empty_trash(**ids) : c.db.empty_trash(), same);
}

Answer purge_trash(Call& c) {
  std::string_view keep;
  // The key is looked up only once it is known to exist in an object. Missing or null leaves keep
  // empty, meaning no note is spared.
  if (c.args.is_object() && c.args.contains("keep_id") && !c.args["keep_id"].is_null()) {
    PLIM_ARG(given, string_arg(c.args, "purge_trash", "keep_id"));
    keep = *given;
  }
  // The limit is a point in time, now less the keeping period, rather than an age.
  auto purged = c.db.purge_trash(store::now_ms() - store::kTrashKeepMs, keep);
  if (!purged) return std::unexpected(std::move(purged.error().message));
  // Runs only after a successful purge. If thinning fails, the answer is its error even though the
  // purge has already been done, and the count is not reported.
  if (auto thinned = c.db.thin_history(); !thinned) {
    return std::unexpected(std::move(thinned.error().message));
  }
  return same(*purged);
}

Answer duplicate_note(Call& c) {
  PLIM_ARG(id, string_arg(c.args, "duplicate_note", "id"));
  return from_store(c.db.duplicate(*id), note_text);
}

Answer add_tag(Call& c) {
  PLIM_ARG(id, string_arg(c.args, "add_tag", "id"));
  PLIM_ARG(tag, string_arg(c.args, "add_tag", "tag"));
  return from_store(c.db.add_tag(*id, *tag), same);
}

Answer remove_tag(Call& c) {
  PLIM_ARG(id, string_arg(c.args, "remove_tag", "id"));
  PLIM_ARG(tag, string_arg(c.args, "remove_tag", "tag"));
  return from_store(c.db.remove_tag(*id, *tag), same);
}

Answer search_notes(Call& c) {
  PLIM_ARG(query, string_arg(c.args, "search_notes", "query"));
  return from_store(c.db.search_json(*query), text);
}

Answer search_note_ids(Call& c) {
  PLIM_ARG(query, string_arg(c.args, "search_note_ids", "query"));
  PLIM_ARG(offset, count_arg(c.args, "search_note_ids", "offset"));
  PLIM_ARG(limit, count_arg(c.args, "search_note_ids", "limit"));
  // Only an absent limit means no limit; a given 0 is passed on as 0.
  return from_store(c.db.search_ids_json(*query, offset->value_or(0),
                                         limit->value_or(std::numeric_limits<std::size_t>::max())),
                    text);
}

Answer import_notes_json(Call& c) {
  PLIM_ARG(payload, string_arg(c.args, "import_notes_json", "payload"));
  return from_store(c.db.import_json(*payload, c.store_progress()), same);
}

Answer export_notes_json(Call& c) {
  // The document is JSON itself, but the answer is a string holding it, so its quotes are escaped:
  // {"a":1} is sent as "{\"a\":1}".
  return from_store(c.db.export_json(c.store_progress()), string_text);
}

Answer begin_note_list(Call& c) {
  PLIM_ARG(per_part, count_arg(c.args, "begin_note_list", "per_part"));
  // Remembered separately because a missing "previews" must not reach bool_arg, which is for an
  // argument that is there.
  const bool asked = c.args.contains("previews");
  // The true is only a successful filler that lets the macro pass; it is not the default. The test
  // of asked below makes a missing argument give full bodies.
  PLIM_ARG(previews, asked ? bool_arg(c.args, "begin_note_list", "previews") : true);
  return c.services.lists->begin(
      c.db, per_part->value_or(NoteListParts::kDefaultPerPart),
      asked && *previews ? store::NoteText::kPreview : store::NoteText::kBody);
}

Answer note_list_part(Call& c) {
  PLIM_ARG(list, required_count(c.args, "note_list_part", "list"));
  PLIM_ARG(part, required_count(c.args, "note_list_part", "part"));
  // The list number is clamped as revisions are, so a huge one cannot wrap to a negative. The part
  // number goes through as it is, since take checks it against the parts held.
  return c.services.lists->take(static_cast<std::int64_t>(std::min<std::uint64_t>(
                                    *list, std::numeric_limits<std::int64_t>::max())),
                                *part);
}

Answer note_history(Call& c) {
  PLIM_ARG(id, string_arg(c.args, "note_history", "id"));
  return from_store(c.db.note_history(*id), [](const std::vector<store::HistoryEntry>& list) {
    // Made an array explicitly: a default JSON value is null, and an empty history must answer [].
    ojson out = ojson::array();
    for (const auto& e : list) {
      out.push_back({{"revision", e.revision},
                     {"saved_at", e.saved_at},
                     {"title", e.title},
                     {"size", e.size}});
    }
    return to_text(out);
  });
}

Answer get_revision(Call& c) {
  PLIM_ARG(id, string_arg(c.args, "get_revision", "id"));
  PLIM_ARG(revision, required_count(c.args, "get_revision", "revision"));
  return from_store(
      c.db.get_revision(*id, revision_number(*revision)),
      [](const std::optional<store::Revision>& r) {
        // No such revision is an ordinary answer, not an error.
        if (!r) return std::string("null");
        return to_text(ojson{
            {"title", r->title}, {"body", r->body}, {"tags", r->tags}, {"saved_at", r->saved_at}});
      });
}

Answer restore_revision(Call& c) {
  PLIM_ARG(id, string_arg(c.args, "restore_revision", "id"));
  PLIM_ARG(revision, required_count(c.args, "restore_revision", "revision"));
  // The restored note comes back whole, so the page can show it without a second call.
  return from_store(c.db.restore_revision(*id, revision_number(*revision)), note_or_null);
}

Answer checkpoint_history(Call& c) {
  PLIM_ARG(id, string_arg(c.args, "checkpoint_history", "id"));
  return from_store(c.db.checkpoint_history(*id), same);
}

Answer clear_history(Call& c) {
  // Unset means every note's history, so a missing or null "id" widens the command to the whole
  // store. Any given string is passed on as one note's id.
  std::optional<std::string_view> id;
  if (c.args.is_object() && c.args.contains("id") && !c.args["id"].is_null()) {
    PLIM_ARG(given, string_arg(c.args, "clear_history", "id"));
    id = *given;
  }
  return from_store(c.db.clear_history(id), same);
}

Answer install_dir(Call& c) {
  // Without a known path the call is rejected, so the page never receives an empty string as if it
  // were a location.
  if (c.services.program.empty()) {
    return std::unexpected(std::string("the program's file could not be read"));
  }
  // File names may hold bytes that are not UTF-8, which JSON text cannot carry.
  return to_text(replace_invalid_utf8(c.services.program.native()));
}

#undef PLIM_ARG

}  // namespace plim::host
