// Markup scanned, before libxml2 reads it, for a tag crowded with attributes: libxml2 compares
// each of a tag's attributes with those before it, so one tag with 300,000 of them costs minutes.
#pragma once

#include <cstddef>
#include <string_view>

namespace plim::exchange {

// A scan of XML or HTML fed in pieces of any size, in order. Comments and CDATA sections are
// passed over; a tag's words are its name, attribute names and unquoted values.
class CrowdedTagScan {
 public:
  // The most words a tag may hold: no real note or export comes near it.
  static constexpr std::size_t kMaxWords = 512;

  // Scans the next piece; whether a tag seen so far held more than kMaxWords words (once true,
  // true from then on).
  bool feed(std::string_view piece);
  // Where in the last piece fed the scan found a tag crowded: its bytes before that are markup
  // within bounds.
  std::size_t crowded_at() const { return crowded_at_; }

 private:
  enum class State { text, tag, quoted, comment, cdata };
  void tag_byte(char c);

  State state_ = State::text;
  char quote_ = 0;
  std::size_t words_ = 0;
  bool in_word_ = false;
  std::size_t opening_ = 0;  // bytes of the tag read so far while it may open a comment or CDATA
  bool comment_ = false;     // those bytes still match "!--"
  bool cdata_ = false;       // those bytes still match "![CDATA["
  char last_[2] = {0, 0};    // the two bytes before, to see "-->" or "]]>" across pieces
  bool crowded_ = false;
  std::size_t crowded_at_ = 0;
};

}  // namespace plim::exchange
