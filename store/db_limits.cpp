// Db::notes_beyond_limits: the stored notes that sync cannot carry, found by the lengths SQLite
// keeps, without handing any body to the program.
#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
#include "store/note_limits.hpp"

namespace plim::store {

namespace {

// Byte lengths (CAST AS BLOB: length() of text counts characters). Ids are not checked for UTF-8
// here: every door a stored id came in by (the JSON reader, the Markdown reader, sync's JSON)
// took only UTF-8.
constexpr char kBeyondLimits[] =
    "SELECT id, substr(title, 1, ?3), bytes FROM (\n"
    "  SELECT n.id, n.title, n.updated_at, length(CAST(n.id AS BLOB)) AS id_bytes,\n"
    "         length(CAST(n.title AS BLOB)) + length(CAST(n.body AS BLOB)) +\n"
    "         coalesce((SELECT sum(length(CAST(t.tag AS BLOB))) FROM tags t\n"
    "                   WHERE t.note_id = n.id), 0) AS bytes\n"
    "  FROM notes n)\n"
    "WHERE id_bytes = 0 OR id_bytes > ?1 OR bytes > ?2\n"
    "ORDER BY updated_at DESC, id";

// Titles are answered cut to this many characters: they are shown in a line of the window.
constexpr std::int64_t kShownTitleChars = 200;

}  // namespace

Result<std::vector<BeyondLimits>> Db::notes_beyond_limits() {
  std::lock_guard guard(impl_->lock);
  auto use = sql::prepare(impl_->conn.get(), kBeyondLimits);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, static_cast<std::int64_t>(kMaxIdBytes));
  use->bind(2, static_cast<std::int64_t>(kMaxNoteBytes));
  use->bind(3, kShownTitleChars);
  std::vector<BeyondLimits> out;
  auto walked = use->each_row([&](const sql::Use& row) {
    std::string id = row.text(0);
    auto why = sync_beyond_limits(id, static_cast<std::size_t>(row.int64(2)));
    out.push_back({std::move(id), row.text(1), why.value_or("")});
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

}  // namespace plim::store
