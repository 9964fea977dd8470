// Reading an Evernote export with libxml2's push parser and SAX callbacks: the file is fed in
// chunks, one note's fields are gathered at a time and attachment data is hashed in passing.
#include "exchange/enex_import.hpp"

#include <fcntl.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/fd.hpp"
#include "exchange/enml_markdown.hpp"
#include "exchange/lenient_entities.hpp"
#include "exchange/markup_scan.hpp"
#include "exchange/nettle_library.hpp"
#include "store/note_limits.hpp"
#include "store/tag_text.hpp"

namespace plim::exchange {

namespace fs = std::filesystem;

std::optional<std::int64_t> parse_enex_time(std::string_view text) {
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t n) -> int {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  const int hour = number(9, 2), minute = number(11, 2), second = number(13, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  const auto days = std::chrono::sys_days{date}.time_since_epoch().count();
  return ((static_cast<std::int64_t>(days) * 24 + hour) * 60 + minute) * 60'000LL +
         static_cast<std::int64_t>(second) * 1000;
}

bool looks_like_xml(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  const std::size_t start = head.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && head[start] == '<';
}

namespace {

struct FreeParser {
  void operator()(xmlParserCtxt* ctxt) const {
    if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);
    xmlFreeParserCtxt(ctxt);
  }
};

std::string trimmed(std::string_view s) {
  const std::size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  return std::string(s.substr(begin, s.find_last_not_of(" \t\r\n") + 1 - begin));
}

std::string lower_hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// "attachment" with an extension for a media type ("image/png": "attachment.png").
std::string generic_name(std::string_view type) {
  std::string sub(
      type.substr(type.find('/') == std::string_view::npos ? type.size() : type.find('/') + 1));
  if (sub == "jpeg") sub = "jpg";
  if (sub == "mpeg") sub = "mp3";
  if (sub == "plain") sub = "txt";
  const bool plain = !sub.empty() && sub.size() <= 5 &&
                     std::ranges::all_of(sub, [](unsigned char c) { return std::isalnum(c); });
  return plain ? "attachment." + sub : "attachment";
}

// Fields longer than these keep only their start: a title or a time; a tag (one longer than
// store::kMaxTagBytes after a few hundred bytes is refused all the same); an attachment's type or
// file name.
constexpr std::size_t kMaxField = store::kMaxTitleBytes;
constexpr std::size_t kMaxTagField = 4 * store::kMaxTagBytes + 1;
constexpr std::size_t kMaxNameField = 1024;
// One note's attachments listed one by one; those beyond are counted in one line. A note's tags
// kept: one more than a note may have, so the store's check names the fault.
constexpr std::size_t kMaxResources = 4096;
constexpr std::size_t kMaxTagsKept = store::kMaxTags + 1;

enum class Field { none, title, created, updated, tag, content, mime, file_name };

struct Resource {
  std::string file_name;
  std::string mime;
  std::string hash;  // MD5 of the decoded data in lower-case hex; empty when it was not base64
  bool shown = false;
};

class EnexReader {
 public:
  EnexReader(const fs::path& file, const store::Progress& progress)
      : file_(file), progress_(progress) {}

  store::Result<ImportBatch> read();

 private:
  static void on_start(void* self, const xmlChar* local, const xmlChar*, const xmlChar*, int,
                       const xmlChar**, int, int, const xmlChar**) {
    static_cast<EnexReader*>(self)->start(reinterpret_cast<const char*>(local));
  }
  static void on_end(void* self, const xmlChar*, const xmlChar*, const xmlChar*) {
    static_cast<EnexReader*>(self)->end();
  }
  static void on_text(void* self, const xmlChar* text, int n) {
    static_cast<EnexReader*>(self)->text(
        std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n)));
  }
  static void on_error(void*, xmlError*) {}  // read from the context when parsing stops
  static xmlEntity* on_entity(void* self, const xmlChar* name) {
    auto* reader = static_cast<EnexReader*>(self);
    return reader->entities_.find(reader->ctxt_, name);
  }
  // The parser recovers from a fault in the export's XML (an undeclared entity, a bare "&", a
  // control character, a misspelt end tag) by leaving out what it could not read; but once the
  // document is ill-formed it drops every later entity reference, "&amp;" and "&lt;" included.
  // Marking it well-formed again at each callback confines a fault to the text where it stood.
  void recovered() { ctxt_->wellFormed = 1; }

  void start(std::string_view name);
  void end();
  void text(std::string_view text);
  void begin_data();
  void end_data();
  void end_note();
  std::string* field_text();
  Resource& resource() { return extra_resources_ > 0 ? overflow_ : resources_.back(); }
  std::string broken_at() const;

  const fs::path& file_;
  const NettleLibrary* nettle_ = nullptr;  // set by read() before parsing
  const store::Progress& progress_;
  xmlParserCtxt* ctxt_ = nullptr;
  LenientEntities entities_;
  MarkupScan scan_;
  ImportBatch batch_;
  std::vector<std::string> path_;  // names of the open elements, the root first
  std::string root_;
  std::int64_t notes_seen_ = 0;

  // The note being read.
  Field field_ = Field::none;
  std::size_t field_depth_ = 0;
  std::string title_, created_, updated_, tag_, content_;
  std::vector<std::string> tags_;
  bool too_large_ = false;
  bool shows_media_ = false;  // the content names attachments: their data is hashed
  std::vector<Resource> resources_;
  std::size_t extra_resources_ = 0;  // resources beyond kMaxResources, read into overflow_
  Resource overflow_;

  // The attachment data streaming past; hashed only when the content shows attachments.
  bool in_data_ = false;
  bool hashing_ = false;
  bool data_ok_ = true;
  base64_decode_ctx base64_{};
  md5_ctx md5_{};
};

std::string* EnexReader::field_text() {
  switch (field_) {
    case Field::title:
      return &title_;
    case Field::created:
      return &created_;
    case Field::updated:
      return &updated_;
    case Field::tag:
      return &tag_;
    case Field::content:
      return &content_;
    case Field::mime:
      return &resource().mime;
    case Field::file_name:
      return &resource().file_name;
    case Field::none:
      return nullptr;
  }
  return nullptr;
}

void EnexReader::start(std::string_view name) {
  recovered();
  path_.emplace_back(name);
  const std::size_t depth = path_.size();
  if (depth == 1) {
    root_ = name;
    if (name != "en-export") xmlStopParser(ctxt_);
    return;
  }
  if (field_ != Field::none || in_data_) return;  // markup inside a field is its text's business
  if (depth == 2) {
    if (name == "note") {
      title_.clear(), created_.clear(), updated_.clear(), content_.clear();
      if (content_.capacity() > (1u << 20)) content_ = std::string();  // a large note's, given back
      tags_.clear(), resources_.clear();
      too_large_ = shows_media_ = false;
      extra_resources_ = 0;
    }
    return;
  }
  if (path_[1] != "note") return;
  Field field = Field::none;
  if (depth == 3) {
    if (name == "title") field = Field::title;
    if (name == "created") field = Field::created;
    if (name == "updated") field = Field::updated;
    if (name == "tag") field = Field::tag, tag_.clear();
    if (name == "content") field = Field::content;
    if (name == "resource") {
      if (resources_.size() < kMaxResources && extra_resources_ == 0) {
        resources_.emplace_back();
      } else {
        ++extra_resources_;
        overflow_ = {};
      }
    }
  } else if (depth == 4 && path_[2] == "resource") {
    if (name == "data") begin_data();
    if (name == "mime") field = Field::mime;
  } else if (depth == 5 && path_[2] == "resource" && path_[3] == "resource-attributes" &&
             name == "file-name") {
    field = Field::file_name;
  }
  if (field != Field::none) {
    field_ = field;
    field_depth_ = depth;
  }
}

void EnexReader::end() {
  recovered();
  const std::size_t depth = path_.size();
  if (field_ != Field::none && depth == field_depth_) {
    if (field_ == Field::tag && tags_.size() < kMaxTagsKept) {
      if (std::string tag = trimmed(tag_); !tag.empty()) tags_.push_back(std::move(tag));
    }
    if (field_ == Field::content) shows_media_ = content_.find("en-media") != std::string::npos;
    field_ = Field::none;
  } else if (in_data_ && depth == 4) {
    end_data();
  } else if (depth == 2 && path_.back() == "note") {
    end_note();
  }
  path_.pop_back();
}

void EnexReader::text(std::string_view text) {
  recovered();
  if (in_data_) {
    if (!hashing_) return;
    // Decoded in pieces small enough for a buffer on the stack.
    std::uint8_t decoded[BASE64_DECODE_LENGTH(4096)];
    while (data_ok_ && !text.empty()) {
      const std::string_view piece = text.substr(0, 4096);
      std::size_t n = sizeof decoded;
      data_ok_ = nettle_->base64_add(&base64_, &n, decoded, piece.size(), piece.data()) == 1;
      nettle_->md5_add(&md5_, n, decoded);
      text.remove_prefix(piece.size());
    }
    return;
  }
  std::string* into = field_text();
  if (into == nullptr) return;
  const std::size_t limit = field_ == Field::content                              ? kMaxEnexContent
                            : field_ == Field::tag                                ? kMaxTagField
                            : field_ == Field::mime || field_ == Field::file_name ? kMaxNameField
                                                                                  : kMaxField;
  if (into->size() + text.size() > limit) {
    if (field_ == Field::content) {
      too_large_ = true;
      content_.clear();
      content_.shrink_to_fit();
    } else {
      into->append(text.substr(0, limit - into->size()));
    }
    return;
  }
  if (too_large_ && field_ == Field::content) return;
  if (into->capacity() < into->size() + text.size()) {
    // Grown by doubling, but never past the limit: the content's bytes are held once.
    into->reserve(std::min(limit, std::max(2 * into->capacity(), into->size() + text.size())));
  }
  into->append(text);
}

void EnexReader::begin_data() {
  in_data_ = true;
  hashing_ = shows_media_ && extra_resources_ == 0;
  data_ok_ = true;
  nettle_->base64_start(&base64_);
  nettle_->md5_start(&md5_);
}

void EnexReader::end_data() {
  in_data_ = false;
  if (hashing_ && data_ok_ && nettle_->base64_finish(&base64_) == 1) {
    std::uint8_t digest[MD5_DIGEST_SIZE];
    nettle_->md5_finish(&md5_, sizeof digest, digest);
    resource().hash = lower_hex(digest, sizeof digest);
  }
}

void EnexReader::end_note() {
  ++notes_seen_;
  const std::string title = trimmed(title_);
  const fs::path where =
      file_.string() + ": " + (title.empty() ? "note " + std::to_string(notes_seen_) : title);
  if (too_large_) {
    batch_.skipped.push_back(
        {where, "its content is larger than " + std::to_string(kMaxEnexContent >> 20) + " MiB"});
    return;
  }
  // The resources by hash, in order, with the first not yet shown: an <en-media> names the
  // first resource of its hash not shown before, else the first of its hash.
  struct SameHash {
    std::vector<Resource*> resources;
    std::size_t next = 0;
  };
  std::unordered_map<std::string, SameHash> by_hash;
  for (Resource& r : resources_) {
    if (!r.hash.empty()) by_hash[r.hash].resources.push_back(&r);
  }
  const MediaName media_name = [&](std::string_view hash, std::string_view type) {
    std::string want(hash);
    std::ranges::transform(want, want.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto same = by_hash.find(want);
    if (same == by_hash.end()) return generic_name(type);
    SameHash& s = same->second;
    Resource* found = s.next < s.resources.size() ? s.resources[s.next++] : s.resources[0];
    found->shown = true;
    const std::string name = trimmed(found->file_name);
    return name.empty() ? generic_name(trimmed(found->mime)) : name;
  };
  EnmlMarkdown markdown;
  if (content_.find_first_not_of(" \t\r\n") != std::string::npos) {
    auto converted = enml_to_markdown(content_, media_name);
    if (!converted) {
      batch_.skipped.push_back({where, converted.error().message});
      return;
    }
    markdown = std::move(*converted);
  }
  // Attachments the content does not show go at the note's end.
  bool first = true;
  for (const Resource& r : resources_) {
    if (r.shown) continue;
    if (first && !markdown.body.empty()) markdown.body += '\n';
    first = false;
    const std::string name = trimmed(r.file_name);
    markdown.body +=
        "[attachment: " + (name.empty() ? generic_name(trimmed(r.mime)) : name) + "]\n";
    ++markdown.attachments;
  }
  if (extra_resources_ > 0) {
    markdown.body += "[" + std::to_string(extra_resources_) + " more attachments]\n";
    markdown.attachments += static_cast<std::int64_t>(extra_resources_);
  }
  // The title and tags are held to their own limits with every import's notes (a tag too long is
  // left out, not the note); here only a text that no note can hold is refused before it is kept.
  if (auto beyond = store::size_beyond_limits(title.size() + markdown.body.size())) {
    batch_.skipped.push_back({where, std::move(*beyond)});
    return;
  }
  if (markdown.encrypted) batch_.skipped.push_back({where, "its encrypted text was left out"});

  store::InNote note;
  note.title = title;
  note.body = std::move(markdown.body);
  if (!tags_.empty()) note.tags = std::move(tags_);
  note.created_at = parse_enex_time(trimmed(created_));
  note.updated_at = parse_enex_time(trimmed(updated_));
  if (!note.created_at) note.created_at = note.updated_at;
  if (!note.updated_at) note.updated_at = note.created_at;
  batch_.attachments += markdown.attachments;
  batch_.notes.push_back(std::move(note));
  if (progress_ && batch_.notes.size() % 256 == 0) {
    progress_(static_cast<std::int64_t>(batch_.notes.size()), 0);
  }
}

std::string EnexReader::broken_at() const {
  const xmlError* e = xmlCtxtGetLastError(ctxt_);
  std::string message = e != nullptr && e->message != nullptr ? e->message : "unreadable";
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
    message.pop_back();
  }
  return message + " (line " + std::to_string(e != nullptr ? e->line : 0) + ")";
}

store::Result<ImportBatch> EnexReader::read() {
  const auto os_error = [&] {
    return std::unexpected(store::Error{file_.string() + ": " + std::strerror(errno)});
  };
  base::Fd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return os_error();
  const auto& nettle = nettle_library();
  if (!nettle) {
    return std::unexpected(
        store::Error{file_.string() + ": cannot read Evernote exports: " + nettle.error().message});
  }
  nettle_ = *nettle;
  if (progress_) progress_(0, 0);
  xmlInitParser();

  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = &EnexReader::on_start;
  sax.endElementNs = &EnexReader::on_end;
  sax.characters = &EnexReader::on_text;
  sax.cdataBlock = &EnexReader::on_text;
  sax.serror = &EnexReader::on_error;
  sax.getEntity = &EnexReader::on_entity;
  std::unique_ptr<xmlParserCtxt, FreeParser> ctxt(
      xmlCreatePushParserCtxt(&sax, this, nullptr, 0, file_.c_str()));
  if (!ctxt) return std::unexpected(store::Error{"out of memory"});
  ctxt_ = ctxt.get();
  // No network, no document type loaded, no entity substituted, no messages on the terminal;
  // faults recovered from (see recovered()). The handler keeps no entity declarations: every
  // reference is answered by entities_ as text (HTML's entities by name, any other as written),
  // so nothing grows or is loaded. libxml2's bound on depth stays (no XML_PARSE_HUGE).
  xmlCtxtUseOptions(ctxt_,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_RECOVER);

  const std::string not_enex = file_.string() + " is not an Evernote export: ";
  std::vector<char> chunk(256 * 1024);
  std::string scanned;  // the chunk as libxml2 is given it (MarkupScan)
  bool failed = false;
  bool crowded = false;
  for (bool first = true;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error();
    if (first && n == 0) return std::unexpected(store::Error{not_enex + "it is empty"});
    if (first && !looks_like_xml(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) {
      return std::unexpected(store::Error{not_enex + "it is not XML"});
    }
    first = false;
    scanned.clear();
    crowded = scan_.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)), &scanned);
    recovered();
    // When a tag is crowded, the notes that end before it are read.
    xmlParseChunk(ctxt_, scanned.data(), static_cast<int>(scanned.size()),
                  n == 0 && !crowded ? 1 : 0);
    if (crowded) {
      failed = true;
      break;
    }
    if (n == 0) {
      failed = !path_.empty();  // the root never closed: the file breaks off
      break;
    }
    // Stopped: halted on a fault it cannot recover from, or by start() for a foreign root.
    if (ctxt_->disableSAX != 0 || ctxt_->instate == XML_PARSER_EOF ||
        (!root_.empty() && root_ != "en-export")) {
      failed = true;
      break;
    }
  }

  if (crowded) {
    const std::string why =
        "a tag holds more than " + std::to_string(MarkupScan::kMaxWords) + " attributes";
    if (notes_seen_ == 0) return std::unexpected(store::Error{not_enex + "broken: " + why});
    batch_.skipped.push_back({file_, "broken after its note " + std::to_string(notes_seen_) + ": " +
                                         why + "; what follows was not read"});
    if (progress_) progress_(static_cast<std::int64_t>(batch_.notes.size()), 0);
    return std::move(batch_);
  }
  if (root_.empty()) return std::unexpected(store::Error{not_enex + "not XML, " + broken_at()});
  if (root_ != "en-export") {
    return std::unexpected(
        store::Error{not_enex + "its root element is <" + root_ + ">, not <en-export>"});
  }
  if (failed) {
    if (notes_seen_ == 0) return std::unexpected(store::Error{not_enex + "broken: " + broken_at()});
    batch_.skipped.push_back({file_, "broken after its note " + std::to_string(notes_seen_) + ": " +
                                         broken_at() + "; what follows was not read"});
  }
  if (progress_) progress_(static_cast<std::int64_t>(batch_.notes.size()), 0);
  return std::move(batch_);
}

}  // namespace

store::Result<ImportBatch> read_enex(const fs::path& file, const store::Progress& progress) {
  return EnexReader(file, progress).read();
}

}  // namespace plim::exchange
