// Import from a file or folder and export to a Markdown folder through the panels.
#include "host/exchange_commands.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "exchange/import_path.hpp"
#include "exchange/markdown_export.hpp"
#include "host/dispatcher.hpp"
#include "host/file_location.hpp"
#include "host/utf8.hpp"

namespace plim::host {
namespace fs = std::filesystem;

FileDialogs::Filter import_filter() { return {"Notes", {"json", "enex", "zip"}}; }

nlohmann::ordered_json summary_json(const exchange::ImportSummary& summary, const fs::path& base) {
  auto skipped = nlohmann::ordered_json::array();
  for (const exchange::Skipped& s : summary.skipped) {
    fs::path shown = s.path.lexically_relative(base);
    if (shown.empty() || *shown.begin() == "..") shown = s.path;
    skipped.push_back({{"path", replace_invalid_utf8(shown.native())},
                       {"reason", replace_invalid_utf8(s.reason)}});
  }
  return {{"format", summary.format},           {"added", summary.added},
          {"updated", summary.updated},         {"tags", summary.tags},
          {"attachments", summary.attachments}, {"skipped", std::move(skipped)}};
}

namespace {

// The parts of a call a panel command's later steps keep.
struct PanelWork {
  std::shared_ptr<store::Db> db;
  Post worker;
  Post background;
  ProgressSink progress;
};

PanelWork work_of(const Call& call) {
  return {call.services.db, call.worker, call.background, call.progress};
}

// What the worker does with the location the panel chose.
using Step = Answer (*)(const PanelWork& work, const fs::path& path);

// Where a panel command's step runs once the worker has reached it (after every command sent
// before it, and its backup).
enum class StepOn {
  worker,      // on the worker itself: the commands sent after it wait for it
  background,  // beside the worker: the commands sent meanwhile run while it works
};

// Answers null for a cancelled panel; otherwise runs step on the chosen path where `on` says.
FileDialogs::Choice then_on_worker(PanelWork work, Reply reply, Step step, StepOn on) {
  return [work = std::move(work), reply = std::move(reply), step,
          on](std::optional<std::string> loc) {
    if (!loc) {
      reply(to_text(nullptr));
      return;
    }
    work.worker([work, reply, step, on, loc = std::move(*loc)] {
      auto path = location_to_path(loc);
      if (!path) {
        reply(std::unexpected(std::move(path.error())));
        return;
      }
      if (on == StepOn::worker) {
        reply(step(work, *path));
        return;
      }
      work.background([work, reply, step, path = std::move(*path)] { reply(step(work, path)); });
    });
  };
}

Answer import_step(const PanelWork& work, const fs::path& path) {
  const store::Progress progress = thinned_progress("import", work.progress);
  if (progress) progress(0, 0);  // reading the input is part of the wait
  auto summary = exchange::import_path(*work.db, path, progress);
  if (!summary) return std::unexpected(std::move(summary.error().message));
  std::error_code ec;
  const fs::path base = fs::is_directory(path, ec) ? path : path.parent_path();
  return to_text(summary_json(*summary, base));
}

Answer export_step(const PanelWork& work, const fs::path& folder) {
  const store::Progress progress = thinned_progress("export", work.progress);
  if (progress) progress(0, 0);
  auto counts = exchange::export_markdown_folder(*work.db, folder, progress);
  if (!counts) return std::unexpected(std::move(counts.error().message));
  nlohmann::ordered_json answer = {{"folder", replace_invalid_utf8(folder.native())},
                                   {"written", counts->written},
                                   {"renamed", counts->renamed},
                                   {"unchanged", counts->unchanged},
                                   {"removed", counts->removed}};
  if (!counts->kept.empty()) {
    auto& kept = answer["kept"] = nlohmann::ordered_json::array();
    for (const std::string& name : counts->kept) kept.push_back(replace_invalid_utf8(name));
  }
  return to_text(answer);
}

}  // namespace

// An import runs beside the worker: a large one writes its notes in short transactions (see
// store::Db::import_notes_with_edits), and a save sent meanwhile answers between two of them
// instead of waiting for the whole import.
void import_notes_from_file(Call& call, const Reply& reply) {
  call.services.dialogs->open(
      import_filter(), then_on_worker(work_of(call), reply, import_step, StepOn::background));
}

void import_notes_from_folder(Call& call, const Reply& reply) {
  call.services.dialogs->choose_folder(
      then_on_worker(work_of(call), reply, import_step, StepOn::background));
}

void export_notes_to_markdown_folder(Call& call, const Reply& reply) {
  call.services.dialogs->choose_folder(
      then_on_worker(work_of(call), reply, export_step, StepOn::worker));
}

}  // namespace plim::host
