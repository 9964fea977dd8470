// A SAX reader for segments: a first round reads every note of a store, and building the whole
// JSON tree, then copying each note out of it and freeing it, took most of the time spent reading
// (sync_bench).
#include "sync/segment_reader.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace plim::sync {

namespace {

using json = nlohmann::json;

// Parses a segment's JSON in one pass, straight into note states. The parser's callbacks go to a
// reader that keeps a stack of the containers it understands and the latest member name, and fills
// one draft version inside one draft note. Unknown members are skipped by depth. A closing version
// moves into its note and a closing note into the list, each after its checks, so one failure
// refuses the whole segment. A version's content members are only marked absent, good or bad as
// they come, because a deleted version needs none of them and "deleted" may come last.
enum class Field { kAbsent, kOk, kBad };

// Where the reader stands: each open object or array it understands.
enum class Ctx {
  kTop,
  kNotes,
  kNote,
  kNoteVector,
  kVersions,
  kVersion,
  kVersionVector,
  kTags,
  kBase,
  kBaseVector,
  kBaseTags,
};

// A default value looks the same as a missing member, so each required member has its own flag.
// trashed_at has none, since it may be absent. Once set, bad stays set until a new draft starts.
struct BaseDraft {
  Base b;
  bool has_vector = false, has_title = false, has_body = false, has_tags = false,
       has_pinned = false, bad = false;
};

// The marks are judged when the version closes. If a content member is repeated, the last one
// decides its mark.
struct VersionDraft {
  Version v;
  bool has_vector = false;
  bool has_deleted = false;
  Field title = Field::kAbsent, body = Field::kAbsent, created = Field::kAbsent,
        updated = Field::kAbsent, pinned = Field::kAbsent, tags = Field::kAbsent,
        base = Field::kAbsent, trashed = Field::kAbsent;  // trashed_at: absent is live
  BaseDraft base_draft;
};

struct NoteDraft {
  NoteState s;
  bool has_id = false;
  bool has_vector = false;
  bool has_versions = false;
};

// One scalar value as the parser reports it.
struct Scalar {
  enum Kind { kNull, kBool, kInt, kFloat, kString } kind = kNull;
  bool b = false;
  std::int64_t i = 0;
  bool big = false;  // an unsigned value above the int64 range
  double f = 0;
  // Points at the parser's own string, which the handlers move from instead of copying; it is set
  // for kString alone, so the kind must be checked before it is used.
  std::string* s = nullptr;

  bool is_int() const { return kind == kInt; }
  // A number written as 1.0 arrives as a float and still equals 1. The big test matters because
  // 2^64 - 1 is stored in i as -1.
  bool equals(std::int64_t n) const {
    if (kind == kInt) return !big && i == n;
    if (kind == kFloat) return f == static_cast<double>(n);
    return false;
  }
};

// Any callback that returns false ends the parse, and sax_parse then returns false too. This is
// how every refusal below leaves the reader.
class Reader {
 public:
  Reader(std::string_view device, std::int64_t seq) : device_(device), seq_(seq) {}

  // Catches header members that never came, which no callback could notice. "first" alone may be
  // missing. The notes are moved out, so this can be called only once.
  std::optional<Segment> result() {
    if (!done_ || !format_ || !device_ok_ || !seq_ok_ || !has_full_ || !has_notes_) {
      return std::nullopt;
    }
    return Segment{std::string(device_), seq_, full_, std::move(notes_), first_ ? first_ : seq_};
  }

  // The SAX interface.
  bool null() { return scalar(Scalar{}); }
  bool boolean(bool b) {
    Scalar v;
    v.kind = Scalar::kBool;
    v.b = b;
    return scalar(v);
  }
  bool number_integer(json::number_integer_t n) {
    Scalar v;
    v.kind = Scalar::kInt;
    v.i = n;
    return scalar(v);
  }
  // The parser reports integers without a minus sign here and negative ones through
  // number_integer, so ordinary counters and times take this path.
  bool number_unsigned(json::number_unsigned_t n) {
    Scalar v;
    v.kind = Scalar::kInt;
    v.i = static_cast<std::int64_t>(n);
    v.big = n > static_cast<json::number_unsigned_t>(INT64_MAX);
    return scalar(v);
  }
  bool number_float(json::number_float_t f, const std::string&) {
    Scalar v;
    v.kind = Scalar::kFloat;
    v.f = f;
    return scalar(v);
  }
  bool string(std::string& s) {
    Scalar v;
    v.kind = Scalar::kString;
    v.s = &s;
    return scalar(v);
  }
  bool binary(json::binary_t&) { return false; }
  bool key(std::string& k) {
    // Names inside a skipped value are ignored. After a nested container closes, key_ still holds
    // a name from inside it; that does no harm, as the next member brings its own name first and
    // array contexts do not read key_.
    if (skip_ == 0) key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    // Returning false makes malformed text an ordinary refusal instead of an exception.
    return false;
  }

 private:
  // A scalar where the reader stands.
  bool scalar(const Scalar& v) {
    // A scalar opens nothing, so the skip depth stays as it is.
    if (skip_ > 0) return true;
    if (stack_.empty()) return false;  // the document is not an object
    switch (stack_.back()) {
      case Ctx::kTop:
        if (key_ == "format") {
          format_ = v.equals(1);
          return format_;
        }
        if (key_ == "device") {
          // A mismatch stops the parse at once. In the files encoded here the device comes before
          // the notes, so a foreign segment is refused early, while "seq" comes after them and is
          // checked last.
          device_ok_ = v.kind == Scalar::kString && *v.s == device_;
          return device_ok_;
        }
        if (key_ == "seq") {
          seq_ok_ = v.equals(seq_);
          return seq_ok_;
        }
        if (key_ == "full") {
          has_full_ = v.kind == Scalar::kBool;
          full_ = v.b;
          return has_full_;
        }
        if (key_ == "first") {
          first_ = v.i;
          // Checked against the number the caller asked for, not against the "seq" member, which
          // may not have been read yet.
          return v.is_int() && !v.big && v.i >= 1 && v.i <= seq_;
        }
        // An unknown scalar is passed over, but "notes" has to be an array.
        return key_ != "notes";
      case Ctx::kNotes:
      case Ctx::kVersions:
        return false;  // each element must be an object
      case Ctx::kNote:
        if (key_ == "id") {
          if (v.kind != Scalar::kString) return false;
          note_.s.id = std::move(*v.s);
          note_.has_id = true;
          return true;
        }
        return key_ != "vector" && key_ != "versions";
      case Ctx::kNoteVector:
        return count(note_.s.vector, v);
      case Ctx::kVersionVector:
        return count(version_.v.vector, v);
      case Ctx::kVersion:
        return version_scalar(v);
      case Ctx::kTags:
        if (v.kind == Scalar::kString) {
          version_.v.content.tags.push_back(std::move(*v.s));
        } else {
          // The mark outlasts the array, since later good tags do not reset it. The parse goes on
          // because the version may turn out to be deleted.
          version_.tags = Field::kBad;
        }
        return true;
      case Ctx::kBase:
        return base_scalar(v);
      case Ctx::kBaseVector:
        // Unlike a bad title or tag in a base, a bad counter ends the parse at once, even in a
        // deleted version.
        return count(version_.base_draft.b.vector, v);
      case Ctx::kBaseTags:
        if (v.kind == Scalar::kString) {
          version_.base_draft.b.tags.push_back(std::move(*v.s));
        } else {
          version_.base_draft.bad = true;
        }
        return true;
    }
    return false;
  }

  // A member of a version's base: a member it does not know is skipped, a known one of the
  // wrong kind makes the base (and so its version) unreadable.
  bool base_scalar(const Scalar& v) {
    BaseDraft& d = version_.base_draft;
    if (key_ == "title" || key_ == "body") {
      if (v.kind != Scalar::kString) {
        d.bad = true;
      } else if (key_ == "title") {
        d.b.title = std::move(*v.s);
        d.has_title = true;
      } else {
        d.b.body = std::move(*v.s);
        d.has_body = true;
      }
    } else if (key_ == "pinned") {
      d.has_pinned = v.kind == Scalar::kBool;
      d.bad = d.bad || !d.has_pinned;
      d.b.pinned = v.b;
    } else if (key_ == "trashed_at") {
      d.bad = d.bad || !trashed_at(v, d.b.trashed_at);
    } else if (key_ == "vector" || key_ == "tags") {
      d.bad = true;
    }
    return true;
  }

  // A "trashed_at" member: an integer, or null for a live note (as when it is absent).
  static bool trashed_at(const Scalar& v, std::optional<std::int64_t>& out) {
    // Cleared first, so a repeated member that is null or of the wrong kind does not keep the
    // earlier time.
    out.reset();
    if (v.kind == Scalar::kNull) return true;
    if (!v.is_int() || v.big) return false;
    out = v.i;
    return true;
  }

  // A version vector's member: an integer from 0 to kMaxCounter; zero is the same as absent.
  bool count(Vector& vec, const Scalar& v) {
    if (!v.is_int() || v.big || v.i < 0 || v.i > kMaxCounter) return false;
    // Erasing, not merely ignoring, lets a repeated member win: 3 and then 0 for one device leaves
    // no entry. Vectors thus hold no zeros.
    if (v.i == 0) {
      vec.erase(key_);
    } else {
      vec[key_] = v.i;
    }
    return true;
  }

  bool version_scalar(const Scalar& v) {
    Content& c = version_.v.content;
    const auto text = [&](Field& field, std::string& out) {
      field = v.kind == Scalar::kString ? Field::kOk : Field::kBad;
      if (field == Field::kOk) out = std::move(*v.s);
      return true;
    };
    const auto integer = [&](Field& field, std::int64_t& out) {
      field = v.is_int() ? Field::kOk : Field::kBad;
      out = v.i;
      return true;
    };
    // "deleted" and "vector" are needed by every version, so a wrong kind ends the parse; the
    // other known members only get a mark.
    if (key_ == "deleted") {
      if (v.kind != Scalar::kBool) return false;
      version_.v.deleted = v.b;
      version_.has_deleted = true;
      return true;
    }
    if (key_ == "vector") return false;
    if (key_ == "title") return text(version_.title, c.title);
    if (key_ == "body") return text(version_.body, c.body);
    if (key_ == "created_at") return integer(version_.created, c.created_at);
    if (key_ == "updated_at") return integer(version_.updated, c.updated_at);
    if (key_ == "pinned") {
      version_.pinned = v.kind == Scalar::kBool ? Field::kOk : Field::kBad;
      c.pinned = v.b;
      return true;
    }
    if (key_ == "trashed_at") {
      version_.trashed = trashed_at(v, c.trashed_at) ? Field::kOk : Field::kBad;
      return true;
    }
    if (key_ == "tags") version_.tags = Field::kBad;
    // A scalar is no base, null included: a live version without one has to omit the member.
    if (key_ == "base") version_.base = Field::kBad;
    return true;
  }

  // An object (or array) opening where the reader stands.
  bool open(bool object) {
    if (skip_ > 0) {
      // Depth is counted so that the matching close is found. For an unknown member holding [{}],
      // skip_ goes 1, 2, 1, 0, and reading resumes after the last bracket.
      ++skip_;
      return true;
    }
    if (stack_.empty()) {
      if (!object || done_) return false;
      stack_.push_back(Ctx::kTop);
      return true;
    }
    const auto enter = [&](Ctx c) {
      stack_.push_back(c);
      return true;
    };
    const auto skip = [&] {
      skip_ = 1;
      return true;
    };
    switch (stack_.back()) {
      case Ctx::kTop:
        if (key_ == "notes") {
          if (object) return false;
          // If "notes" appears twice, the later array replaces the earlier; the lists and vectors
          // below are cleared on opening for the same reason.
          notes_.clear();
          has_notes_ = true;
          return enter(Ctx::kNotes);
        }
        // These header members must be scalars, so a container under one of their names is refused
        // instead of skipped as unknown.
        if (key_ == "format" || key_ == "device" || key_ == "seq" || key_ == "full" ||
            key_ == "first") {
          return false;
        }
        return skip();
      case Ctx::kNotes:
        if (!object) return false;
        // A fresh draft is needed for each note: the previous one was moved from when it closed,
        // and its flags would let a note with missing members through.
        note_ = NoteDraft{};
        return enter(Ctx::kNote);
      case Ctx::kNote:
        if (key_ == "vector") {
          if (!object) return false;
          note_.s.vector.clear();
          note_.has_vector = true;
          return enter(Ctx::kNoteVector);
        }
        if (key_ == "versions") {
          if (object) return false;
          note_.s.versions.clear();
          note_.has_versions = true;
          return enter(Ctx::kVersions);
        }
        if (key_ == "id") return false;
        return skip();
      case Ctx::kVersions:
        if (!object) return false;
        version_ = VersionDraft{};
        return enter(Ctx::kVersion);
      case Ctx::kVersion:
        if (key_ == "vector") {
          if (!object) return false;
          version_.v.vector.clear();
          version_.has_vector = true;
          return enter(Ctx::kVersionVector);
        }
        if (key_ == "tags" && !object) {
          version_.v.content.tags.clear();
          version_.tags = Field::kOk;
          return enter(Ctx::kTags);
        }
        if (key_ == "base") {
          // Starting anew keeps a repeated base from mixing its members with those of the earlier
          // one.
          version_.base_draft = BaseDraft{};
          version_.base = object ? Field::kOk : Field::kBad;
          if (object) return enter(Ctx::kBase);
          return skip();
        }
        if (key_ == "deleted") return false;
        // A container under a scalar member's name marks it bad, and "tags" gets here only as an
        // object. The value must still be skipped, or its contents would be read as members of the
        // version.
        if (key_ == "title") version_.title = Field::kBad;
        if (key_ == "body") version_.body = Field::kBad;
        if (key_ == "created_at") version_.created = Field::kBad;
        if (key_ == "updated_at") version_.updated = Field::kBad;
        if (key_ == "pinned") version_.pinned = Field::kBad;
        if (key_ == "tags") version_.tags = Field::kBad;
        if (key_ == "trashed_at") version_.trashed = Field::kBad;
        return skip();
      case Ctx::kNoteVector:
      case Ctx::kVersionVector:
      case Ctx::kBaseVector:
        return false;
      case Ctx::kTags:
        // A container inside the tags marks the whole list bad, as a tag that is not a string
        // does.
        version_.tags = Field::kBad;
        return skip();
      case Ctx::kBase: {
        BaseDraft& d = version_.base_draft;
        if (key_ == "vector" && object) {
          d.b.vector.clear();
          d.has_vector = true;
          return enter(Ctx::kBaseVector);
        }
        if (key_ == "tags" && !object) {
          d.b.tags.clear();
          d.has_tags = true;
          return enter(Ctx::kBaseTags);
        }
        // Reached for "vector" and "tags" only when they have the wrong shape. An unknown member
        // leaves the base good and is just skipped.
        if (key_ == "vector" || key_ == "tags" || key_ == "title" || key_ == "body" ||
            key_ == "pinned" || key_ == "trashed_at") {
          d.bad = true;
        }
        return skip();
      }
      case Ctx::kBaseTags:
        version_.base_draft.bad = true;
        return skip();
    }
    return false;
  }

  // Members may come in any order, so whatever depends on several of them is checked here, when
  // the container ends.
  bool close() {
    if (skip_ > 0) {
      // A skipped container was never pushed, so its end must not pop the stack.
      --skip_;
      return true;
    }
    if (stack_.empty()) return false;
    const Ctx c = stack_.back();
    stack_.pop_back();
    switch (c) {
      case Ctx::kTop:
        done_ = true;
        return true;
      case Ctx::kNote:
        if (!note_.has_id || !note_.has_vector || !note_.has_versions || note_.s.versions.empty()) {
          return false;
        }
        // Every version's vector must be covered by the note's own. A failure here refuses the
        // segment, not just this note.
        for (const auto& v : note_.s.versions) {
          if (!covered_by(v.vector, note_.s.vector)) return false;
        }
        notes_.push_back(std::move(note_.s));
        return true;
      case Ctx::kVersion: {
        if (!version_.has_vector || !version_.has_deleted) return false;
        if (version_.v.deleted) {
          // Whatever content was read is dropped and its marks are not looked at, so a deletion is
          // accepted even with malformed content beside it. Its base is not taken over either.
          version_.v.content = Content{};
        } else {
          // A live version needs all six of these; only trashed_at and base may be absent, though
          // neither may be bad.
          for (const Field f : {version_.title, version_.body, version_.created, version_.updated,
                                version_.pinned, version_.tags}) {
            if (f != Field::kOk) return false;
          }
          if (version_.base == Field::kBad || version_.trashed == Field::kBad) return false;
          if (version_.base == Field::kOk) {
            BaseDraft& d = version_.base_draft;
            // A base counts only when complete, and its vector must be covered by that of the
            // version built on it.
            if (d.bad || !d.has_vector || !d.has_title || !d.has_body || !d.has_tags ||
                !d.has_pinned || !covered_by(d.b.vector, version_.v.vector)) {
              return false;
            }
            // The base's tags end up sorted whatever order the file had; the version's own tags
            // keep the order they were read in.
            std::sort(d.b.tags.begin(), d.b.tags.end());
            version_.v.base = std::move(d.b);
          }
        }
        // version_ is left moved from here, and the next version to open replaces it.
        note_.s.versions.push_back(std::move(version_.v));
        return true;
      }
      default:
        return true;
    }
  }

  // A view, so the caller's device name must outlive the reader; result() copies it into the
  // segment.
  std::string_view device_;
  std::int64_t seq_;
  // Innermost container last. It holds only containers the reader understands; skipped ones are
  // counted in skip_ instead.
  std::vector<Ctx> stack_;
  int skip_ = 0;  // depth inside a value being skipped
  std::string key_;
  bool done_ = false, format_ = false, device_ok_ = false, seq_ok_ = false, has_full_ = false,
       full_ = false, has_notes_ = false;
  std::int64_t first_ = 0;  // absent: the segment's own number
  std::vector<NoteState> notes_;
  NoteDraft note_;
  VersionDraft version_;
};

}  // namespace

std::optional<Segment> read_segment_json(std::string_view text, std::string_view device,
                                         std::int64_t seq) {
  Reader reader(device, seq);
  // sax_parse is strict by default, so text after the closing brace fails as well. A successful
  // parse is not enough, since result() still has to find the required header members.
  if (!json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return reader.result();
}

}  // namespace plim::sync
