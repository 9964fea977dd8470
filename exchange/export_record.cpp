// The export record as JSON, and the content hash it keeps (libsodium's BLAKE2b).
#include "exchange/export_record.hpp"

#include <sodium.h>

#include <array>
#include <nlohmann/json.hpp>

#include "base/file_at.hpp"
#include "base/file_write.hpp"
#include "exchange/file_names.hpp"

namespace plim::exchange {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A record of this size is far beyond any real export; reading stops there.
constexpr std::size_t kMaxRecordBytes = std::size_t{256} << 20;
constexpr int kFormat = 2;
constexpr int kFormatWithoutHashes = 1;

bool is_hash(const std::string& s) {
  return s.size() == 2 * crypto_generichash_BYTES &&
         s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// One entry of the files object, or nullopt when it is of neither form.
std::optional<RecordedFile> entry_of(const json& value) {
  if (value.is_string()) return RecordedFile{value.get<std::string>(), {}};
  if (!value.is_object()) return std::nullopt;
  const auto note = value.find("note");
  const auto hashes = value.find("hashes");
  if (note == value.end() || !note->is_string() || hashes == value.end() || !hashes->is_array()) {
    return std::nullopt;
  }
  RecordedFile file{note->get<std::string>(), {}};
  for (const json& h : *hashes) {
    if (h.is_string() && is_hash(h.get_ref<const std::string&>())) {
      file.hashes.push_back(h.get<std::string>());
    }
  }
  // A record that names hashes, none of them usable, must not read as one that keeps none.
  if (file.hashes.empty()) return std::nullopt;
  return file;
}

}  // namespace

std::string content_hash(std::string_view bytes) {
  // Picks the fastest implementation for this processor; the hash is the same without it.
  static const int ready = sodium_init();
  (void)ready;
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                     0);
  std::string hex(2 * digest.size() + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

store::Result<ExportRecord> read_export_record(int dir, const fs::path& folder) {
  const fs::path path = folder / kExportRecordName;
  auto text = base::read_regular_at(dir, kExportRecordName, kMaxRecordBytes, path);
  if (!text) return std::unexpected(store::Error{text.error().message()});
  const json doc = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  const auto bad = [&] {
    return std::unexpected(store::Error{path.string() + " is not a Markdown export record"});
  };
  if (!doc.is_object()) return bad();
  const auto format = doc.find("format");
  const auto files = doc.find("files");
  if (format == doc.end() || files == doc.end() || !files->is_object()) return bad();
  ExportRecord record;
  if (*format == kFormat) {
    const auto store = doc.find("store");
    if (store == doc.end() || !store->is_string() || store->get_ref<const std::string&>().empty()) {
      return bad();
    }
    record.store_id = store->get<std::string>();
  } else if (*format != kFormatWithoutHashes) {
    return bad();
  }
  for (const auto& [name, value] : files->items()) {
    if (!could_be_note_file_name(name)) continue;
    auto file = entry_of(value);
    // A first-form record holds no hashes; in the second a bare note id is no entry of it.
    if (file && (record.store_id.has_value() == !file->hashes.empty())) {
      record.files.emplace(name, std::move(*file));
    }
  }
  return record;
}

store::Result<void> write_export_record(const fs::path& folder, const ExportRecord& record) {
  json files = json::object();
  for (const auto& [name, file] : record.files) {
    files[name] = {{"note", file.note_id}, {"hashes", file.hashes}};
  }
  const json doc = {
      {"format", kFormat}, {"store", record.store_id.value_or("")}, {"files", std::move(files)}};
  const std::string text = doc.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
  if (auto w = base::write_file(folder / kExportRecordName, text); !w) {
    return std::unexpected(store::Error{w.error().message()});
  }
  return {};
}

}  // namespace plim::exchange
