// The scan for tags crowded with attributes: one pass, a few bytes of state between pieces.
#include "exchange/crowded_tags.hpp"

namespace plim::exchange {

namespace {

// Walks markup as a small state machine that counts the words of each tag and stops for good once
// one has too many. feed() skips through text and quoted values by searching, and passes tag bytes
// singly to tag_byte(), which switches state. Progress is kept in members, so a piece may end
// anywhere.
constexpr std::string_view kComment = "!--";
constexpr std::string_view kCdata = "![CDATA[";

// "=" separates too, so a=b counts as two words but a="b" as one.
bool separates(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '=';
}

}  // namespace

void CrowdedTagScan::tag_byte(char c) {
  // A byte that completes no opener is also handled as an ordinary tag byte below, so "!-x" still
  // counts as a word.
  if (opening_ < kCdata.size() && (comment_ || cdata_)) {
    comment_ = comment_ && opening_ < kComment.size() && kComment[opening_] == c;
    cdata_ = cdata_ && kCdata[opening_] == c;
    ++opening_;
    if (comment_ && opening_ == kComment.size()) {
      state_ = State::comment;
      // Cleared so that the opener's own dashes cannot help close it: the ">" in "<!-->" does not
      // end the comment.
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
    words_ = 0, in_word_ = false, opening_ = 0, comment_ = cdata_ = true;
  } else if (c == '"' || c == '\'') {
    state_ = State::quoted;
    quote_ = c;
    in_word_ = false;
  } else if (separates(c)) {
    in_word_ = false;
  } else if (!in_word_) {
    in_word_ = true;
    if (++words_ > kMaxWords) crowded_ = true;
  }
}

bool CrowdedTagScan::feed(std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size() && !crowded_) {
    switch (state_) {
      case State::text: {
        const std::size_t open = piece.find('<', i);
        if (open == std::string_view::npos) return crowded_;
        state_ = State::tag;
        words_ = 0, in_word_ = false, opening_ = 0, comment_ = cdata_ = true;
        i = open + 1;
        break;
      }
      case State::quoted: {
        const std::size_t close = piece.find(quote_, i);
        if (close == std::string_view::npos) return crowded_;
        state_ = State::tag;
        i = close + 1;
        break;
      }
      case State::comment:
      case State::cdata: {
        const char mark = state_ == State::comment ? '-' : ']';
        for (; i < piece.size(); ++i) {
          const char c = piece[i];
          if (c == '>' && last_[0] == mark && last_[1] == mark) {
            state_ = State::text;
            ++i;
            break;
          }
          last_[0] = last_[1];
          last_[1] = c;
        }
        break;
      }
      case State::tag:
        tag_byte(piece[i++]);
        // i has already advanced, so this is just past the byte that began the 513th word.
        if (crowded_) crowded_at_ = i;
        break;
    }
  }
  return crowded_;
}

}  // namespace plim::exchange
