// Encoding of note states and their zstd compression against a reference state.
#include "store/history_codec.hpp"

#include <zstd.h>

#include <memory>

namespace plim::store::history {

namespace {

// States are written at most once a minute per note, and most notes are short: zstd's strongest
// regular level costs a few tenths of a millisecond per state of a few kilobytes. Measured by
// history_bench (a simulated year on 10,000 notes of 200-3,000 characters), with differences from
// a note's newest full state: the kept history was 30.2 % of the live text at level 3 and 26.2 %
// at level 19, a recording save 0.31 against 0.45 ms (median). Level 19's time grows with the text,
// and thinning may rewrite dozens of states at once: history_test's year of saves on a note growing
// to 25 KB took 134 s at level 19 against 3.5 s at level 3. So texts above a few kilobytes take
// level 3.
constexpr int kSmallLevel = 19;
constexpr int kLevel = 3;
constexpr std::size_t kSmallText = 4 * 1024;

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const noexcept { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const noexcept { ZSTD_freeDCtx(d); }
};

Error damaged() { return Error{"history state is damaged"}; }

void put_size(std::string& out, std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_field(std::string& out, std::string_view text) {
  put_size(out, text.size());
  out.append(text);
}

// Reads a 4-byte little-endian size at `at`, advancing it; false past the end.
bool get_size(std::string_view in, std::size_t& at, std::size_t& n) {
  if (in.size() - at < 4) return false;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  at += 4;
  n = v;
  return true;
}

bool get_field(std::string_view in, std::size_t& at, std::string& out) {
  std::size_t n = 0;
  if (!get_size(in, at, n) || in.size() - at < n) return false;
  out.assign(in.substr(at, n));
  at += n;
  return true;
}

}  // namespace

std::string encode(const State& state) {
  std::string out;
  std::size_t total = 12 + state.title.size() + state.body.size();
  for (const auto& t : state.tags) total += 4 + t.size();
  out.reserve(total);
  put_field(out, state.title);
  put_size(out, state.tags.size());
  for (const auto& t : state.tags) put_field(out, t);
  put_field(out, state.body);
  return out;
}

Result<State> decode(std::string_view bytes) {
  State s;
  std::size_t at = 0;
  std::size_t tags = 0;
  if (!get_field(bytes, at, s.title) || !get_size(bytes, at, tags)) {
    return std::unexpected(damaged());
  }
  for (std::size_t i = 0; i < tags; ++i) {
    if (!get_field(bytes, at, s.tags.emplace_back())) return std::unexpected(damaged());
  }
  if (!get_field(bytes, at, s.body) || at != bytes.size()) return std::unexpected(damaged());
  return s;
}

Result<std::string> compress(std::string_view bytes, std::string_view reference) {
  thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) return std::unexpected(Error{"out of memory"});
  ZSTD_CCtx_reset(cctx.get(), ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel,
                         bytes.size() <= kSmallText ? kSmallLevel : kLevel);
  if (!reference.empty()) ZSTD_CCtx_refPrefix(cctx.get(), reference.data(), reference.size());
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n =
      ZSTD_compress2(cctx.get(), out.data(), out.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(n)) return std::unexpected(Error{ZSTD_getErrorName(n)});
  out.resize(n);
  return out;
}

Result<std::string> decompress(std::string_view frame, std::string_view reference) {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return std::unexpected(Error{"out of memory"});
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > (1ull << 31)) {
    return std::unexpected(damaged());
  }
  ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_and_parameters);
  if (!reference.empty()) ZSTD_DCtx_refPrefix(dctx.get(), reference.data(), reference.size());
  std::string out(static_cast<std::size_t>(size), '\0');
  const std::size_t n =
      ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n) || n != out.size()) return std::unexpected(damaged());
  return out;
}

}  // namespace plim::store::history
