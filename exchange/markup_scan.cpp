// The scan of markup before libxml2: one pass, a few bytes of state between pieces.
#include "exchange/markup_scan.hpp"

namespace plim::exchange {

namespace {

constexpr std::string_view kComment = "!--";
constexpr std::string_view kCdata = "![CDATA[";

bool separates(char c) {
  // "/" and "=" split words as spaces do: "<p a=b>" holds three words, p, a and b.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '=';
}

}  // namespace

void MarkupScan::tag_byte(char c) {
  // Both openings are matched byte by byte, since a piece may end in the middle of one. Bytes that
  // fit are also handled as ordinary tag bytes below until an opening is complete.
  if (opening_ < kCdata.size() && (comment_ || cdata_)) {
    comment_ = comment_ && opening_ < kComment.size() && kComment[opening_] == c;
    cdata_ = cdata_ && kCdata[opening_] == c;
    ++opening_;
    if (comment_ && opening_ == kComment.size()) {
      state_ = State::comment;
      // Cleared so that the dashes of "<!--" itself do not count towards the closing "-->".
      last_[0] = last_[1] = 0;
      return;
    }
    if (cdata_ && opening_ == kCdata.size()) {
      state_ = State::cdata;
      last_[0] = last_[1] = 0;
      return;
    }
  }
  if (c == '>') {
    state_ = State::text;
  } else if (c == '<') {
    // A "<" inside a tag starts a new tag with a fresh word count, in the same state feed sets for
    // one found in text.
    words_ = 0, in_word_ = false, opening_ = 0, comment_ = cdata_ = true;
  } else if (c == '"' || c == '\'') {
    state_ = State::quoted;
    quote_ = c;
    in_word_ = false;
  } else if (separates(c)) {
    in_word_ = false;
  } else if (!in_word_) {
    in_word_ = true;
    // The 512th word is still allowed; the 513th marks the tag as crowded and ends the loop in
    // feed.
    if (++words_ > kMaxWords) crowded_ = true;
  }
}

bool MarkupScan::feed(std::string_view piece, std::string* out) {
  cuts_.clear();
  std::size_t i = 0;
  std::size_t end = piece.size();
  while (i < piece.size() && !crowded_) {
    switch (state_) {
      case State::text: {
        const std::size_t open = piece.find('<', i);
        if (open == std::string_view::npos) {
          i = piece.size();
          break;
        }
        state_ = State::tag;
        words_ = 0, in_word_ = false, opening_ = 0, comment_ = cdata_ = true;
        i = open + 1;
        break;
      }
      case State::quoted: {
        // Only the same quote character ends the value, so a ">" or "<" inside it is passed over.
        // Quoted values add no words.
        const std::size_t close = piece.find(quote_, i);
        if (close == std::string_view::npos) {
          i = piece.size();
          break;
        }
        state_ = State::tag;
        i = close + 1;
        break;
      }
      case State::comment:
      case State::cdata: {
        const bool cdata = state_ == State::cdata;
        const char mark = cdata ? ']' : '-';
        for (; i < piece.size(); ++i) {
          const char c = piece[i];
          if (c == '>' && last_[0] == mark && last_[1] == mark) {
            state_ = State::text;
            ++i;
            break;
          }
          // Never between the "]]" and ">" of its end, nor inside that "]]".
          if (cdata && ++run_ > kCdataPiece && c != ']' && last_[1] != ']') {
            cuts_.push_back(i);
            run_ = 0;
          }
          last_[0] = last_[1];
          last_[1] = c;
        }
        break;
      }
      case State::tag:
        tag_byte(piece[i++]);
        if (state_ == State::cdata) run_ = 0;
        // The output stops just after the byte that began the word over the limit.
        if (crowded_) end = i;
        break;
    }
  }
  if (out != nullptr) {
    std::size_t from = 0;
    // Cuts are offsets into this piece in rising order. The inserted text closes the section and
    // opens another: "ab" and "cd" around a cut become "ab]]><![CDATA[cd".
    for (std::size_t cut : cuts_) {
      out->append(piece.substr(from, cut - from));
      out->append("]]><![CDATA[");
      from = cut;
    }
    out->append(piece.substr(from, end - from));
  }
  return crowded_;
}

}  // namespace plim::exchange
