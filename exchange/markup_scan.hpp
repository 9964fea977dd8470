// Markup scanned before libxml2 reads it, for what libxml2 reads badly without XML_PARSE_HUGE:
// a tag crowded with attributes (libxml2 compares each with those before it, so one tag with
// 300,000 of them costs minutes), and a long CDATA section (its push parser takes a few hundred
// bytes of one per chunk fed, and stops once 10 MB wait unread).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plim::exchange {

// A scan of XML or HTML fed in pieces of any size, in order. Comments and CDATA sections are
// passed over; a tag's words are its name, attribute names and unquoted values.
class MarkupScan {
 public:
  // The most words a tag may hold: no real note or export comes near it.
  static constexpr std::size_t kMaxWords = 512;
  // CDATA sections are cut into sections of about this many bytes.
  static constexpr std::size_t kCdataPiece = 64 * 1024;

  // Scans the next piece; whether a tag seen so far held more than kMaxWords words (once true,
  // true from then on). out (optional) receives the piece, up to where a crowded tag was found,
  // with "]]><![CDATA[" put into CDATA sections every kCdataPiece bytes: the same text, in
  // sections libxml2 reads whole.
  bool feed(std::string_view piece, std::string* out = nullptr);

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
  std::size_t run_ = 0;      // bytes of the CDATA section since it began or was cut
  std::vector<std::size_t> cuts_;  // where in the piece a CDATA section is cut
  bool crowded_ = false;
};

}  // namespace plim::exchange
