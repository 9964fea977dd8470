// HTTPS downloads with libcurl, loaded on first use: redirects only to allowed schemes, time and
// size limits, progress callbacks and cancellation.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace plim::update {

struct FetchOptions {
  std::size_t max_bytes = 0;  // the body may not exceed this, nor a known Content-Length
  long connect_timeout_s = 30;
  // The whole transfer's deadline, from the call on; 0: none, only the stall limit below. When it
  // passes, the transfer stops with an error that says so.
  long total_timeout_s = 0;
  long stall_timeout_s = 60;         // abort when less than one byte arrives in this time
  bool allow_loopback_http = false;  // plain http to 127.0.0.1, ::1 or localhost (test builds)
  std::string user_agent;
  // Called once, before the first chunk (or at the end for an empty body), with the announced
  // size, if any; then once per chunk received. Both run on the calling thread.
  std::function<void(std::optional<std::uint64_t> content_length)> on_started;
  std::function<void(std::size_t chunk_length)> on_chunk;
};

// Whether an address may be fetched: https, or http to a loopback host when allowed.
std::expected<void, std::string> check_url(std::string_view url, bool allow_loopback_http);

// GETs `url` and returns its body. Blocks the calling thread; a stop request aborts the transfer.
// Errors (a readable text): a refused address, no connection, an HTTP error status, a time or
// size limit, a truncated body, cancellation.
std::expected<std::string, std::string> fetch(std::string_view url, const FetchOptions& options,
                                              std::stop_token stop);

}  // namespace plim::update
