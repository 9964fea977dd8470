// The export and import file commands over FileDialogs, the store and the file helpers.
#include "host/file_commands.hpp"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "host/file_io.hpp"
#include "host/file_location.hpp"
#include "host/utf8.hpp"
#include "store/clock.hpp"

namespace plim::host {
namespace {

// Calls reply with answer on the user-interface thread.
void answer_on(const Post& ui, Reply reply, Answer answer) {
  ui([reply = std::move(reply), answer = std::move(answer)]() mutable {
    reply(std::move(answer));
  });
}

// Runs body and answers with its result on the user-interface thread, turning an escaping
// exception into a rejection, so reply is always called once.
template <class Body>
void answer_guarded(const Post& ui, const Reply& reply, Body&& body) {
  std::optional<Answer> answer;
  try {
    answer = body();
  } catch (const std::exception& e) {
    answer = std::unexpected(std::string(e.what()));
  }
  answer_on(ui, reply, std::move(*answer));
}

}  // namespace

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

void export_notes_to_file(const FileWork& work, const Clock& clock, Reply reply) {
  work.worker([work, clock, reply = std::move(reply)] {
    auto doc = work.db->export_json(thinned_progress("export", work.progress));
    if (!doc) {
      answer_on(work.ui, reply, std::unexpected(std::move(doc.error().message)));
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
        work.worker([work, reply, text, loc = std::move(*loc)] {
          answer_guarded(work.ui, reply, [&]() -> Answer {
            auto path = location_to_path(loc);
            if (!path) return std::unexpected(std::move(path.error()));
            if (auto written = write_file_atomically(*path, *text); !written) {
              return std::unexpected(std::move(written.error()));
            }
            return to_text(replace_invalid_utf8(path->native()));
          });
        });
      });
    });
  });
}

void import_notes_from_file(const FileWork& work, Reply reply) {
  work.dialogs->open(
      json_filter(), [work, reply = std::move(reply)](std::optional<std::string> loc) {
        if (!loc) {
          reply(to_text(nullptr));
          return;
        }
        work.worker([work, reply, loc = std::move(*loc)] {
          answer_guarded(work.ui, reply, [&]() -> Answer {
            const store::Progress progress = thinned_progress("import", work.progress);
            if (progress) progress(0, 0);  // reading the file is part of the wait
            auto path = location_to_path(loc);
            if (!path) return std::unexpected(std::move(path.error()));
            auto text = read_utf8_file(*path);
            if (!text) return std::unexpected(std::move(text.error()));
            auto count = work.db->import_json(*text, progress);
            if (!count) return std::unexpected(std::move(count.error().message));
            return to_text(*count);
          });
        });
      });
}

}  // namespace plim::host
