// The JSON export file command over FileDialogs, the store and the file helpers.
#include "host/file_commands.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "host/dispatcher.hpp"
#include "host/file_io.hpp"
#include "host/file_location.hpp"
#include "host/utf8.hpp"
#include "store/clock.hpp"

namespace plim::host {
FileDialogs::Filter json_filter() { return {"JSON", {"json"}}; }

std::string suggested_export_name(std::chrono::system_clock::time_point now) {
  const std::int64_t secs =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const store::CivilDate d = store::civil_from_days(secs > 0 ? secs / 86400 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "notes-export-%04lld-%02u-%02u.json",
                static_cast<long long>(d.year), d.month, d.day);
  return buf;
}

namespace {

// What the later steps of a file command keep: the store, the panels, the call's guarded posts
// (a step that throws answers the call) and its progress.
struct FileWork {
  std::shared_ptr<store::Db> db;
  FileDialogs* dialogs;
  Post worker;
  Post ui;
  ProgressSink progress;
};

FileWork work_of(const Call& call) {
  return {call.services.db, call.services.dialogs, call.worker, call.ui, call.progress};
}

// Answers what body returns.
template <class Body>
auto answering(Reply reply, Body body) {
  return [reply = std::move(reply), body = std::move(body)]() mutable { reply(body()); };
}

}  // namespace

void export_notes_to_file(Call& call, const Reply& reply) {
  const FileWork work = work_of(call);
  work.worker([work, clock = call.services.clock, reply] {
    auto doc = work.db->export_json(thinned_progress("export", work.progress));
    if (!doc) {
      reply(std::unexpected(std::move(doc.error().message)));
      return;
    }
    // Shared: the panel's callback is copied around, the document never is.
    auto text = std::make_shared<const std::string>(std::move(*doc));
    work.ui([work, reply, text, name = suggested_export_name(clock())] {
      work.dialogs->save(json_filter(), name, [work, reply, text](std::optional<std::string> loc) {
        if (!loc) {
          reply(to_text(nullptr));
          return;
        }
        work.worker(answering(reply, [text, loc = std::move(*loc)]() -> Answer {
          auto path = location_to_path(loc);
          if (!path) return std::unexpected(std::move(path.error()));
          if (auto written = write_file_atomically(*path, *text); !written) {
            return std::unexpected(std::move(written.error()));
          }
          return to_text(replace_invalid_utf8(path->native()));
        }));
      });
    });
  });
}

}  // namespace plim::host
