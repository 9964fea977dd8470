// libcurl easy transfers run on the caller's (worker) thread.
#include "update/http.hpp"

#include <chrono>
#include <memory>

#include "update/curl_api.hpp"

namespace plim::update {
namespace {

// Downloads a URL into memory, under limits on address, size and time. The address is checked
// first, then a blocking transfer runs with two callbacks that share one state object on the
// caller's stack. The write callback checks the response at its first chunk and collects the body;
// the progress callback handles cancellation and the deadline. A callback that aborts stores its
// reason in the shared state, and that text takes priority over libcurl's own error.
struct CurlDeleter {
  const CurlApi* api;
  void operator()(CURL* c) const { api->easy_cleanup(c); }
  void operator()(CURLU* u) const { api->url_cleanup(u); }
  void operator()(char* s) const { api->free_string(s); }
};

struct Transfer {
  const CurlApi* api = nullptr;
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  std::stop_token stop;
  std::string body;
  std::size_t limit = 0;
  bool started = false;
  std::optional<std::chrono::steady_clock::time_point> deadline;  // from total_timeout_s
  std::string error;  // set by a callback that aborts the transfer
};

// "40 seconds", or whole minutes from two minutes on.
std::string duration_text(long seconds) {
  // Division drops the remainder: 119 gives "119 seconds", 150 gives "2 minutes".
  if (seconds >= 120) return std::to_string(seconds / 60) + " minutes";
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Reports the start once, from the first chunk or, for an empty body, from the end of fetch. A
// declared length below the limit becomes the new limit: with a maximum of 1000 and a length of
// 400, byte 401 is refused. An unknown length is negative and is reported as nullopt.
void announce(Transfer& t) {
  if (t.started) return;
  t.started = true;
  curl_off_t length = -1;
  t.api->easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0 && static_cast<std::uint64_t>(length) < t.limit)
    t.limit = static_cast<std::size_t>(length);
  if (t.options->on_started)
    t.options->on_started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t.started) {
    curl_off_t length = -1;
    t.api->easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // An oversized declared length fails before any byte is stored. With no declared length, the
    // running check below does the work.
    if (length >= 0 && static_cast<std::uint64_t>(length) > t.options->max_bytes) {
      t.error = "The download is larger than the limit of " + std::to_string(t.options->max_bytes) +
                " bytes";
      return CURL_WRITEFUNC_ERROR;
    }
    // The final address after redirects must pass the same rule as the first one.
    char* effective = nullptr;
    t.api->easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (auto ok = check_url(effective ? effective : "", t.options->allow_loopback_http); !ok) {
      t.error = ok.error();
      return CURL_WRITEFUNC_ERROR;
    }
    announce(t);
  }
  // The body never exceeds the limit, so this subtraction cannot wrap, whereas adding n to the
  // size could. With a limit of 10 and 8 bytes held, a chunk of 3 is refused because only 2
  // remain.
  if (n > t.limit - t.body.size()) {
    t.error = "The download is larger than the limit of " + std::to_string(t.limit) + " bytes";
    return CURL_WRITEFUNC_ERROR;
  }
  t.body.append(data, n);
  if (t.options->on_chunk) t.options->on_chunk(n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.stop.stop_requested()) {
    t.error = "The download was cancelled";
    // Any nonzero return makes libcurl abort the transfer.
    return 1;
  }
  // libcurl calls this at least about once a second, also while nothing arrives.
  if (t.deadline && std::chrono::steady_clock::now() >= *t.deadline) {
    t.error = "The download did not finish within " + duration_text(t.options->total_timeout_s) +
              " and was stopped";
    return 1;
  }
  return 0;
}

}  // namespace

std::expected<void, std::string> check_url(std::string_view url, bool allow_loopback_http) {
  auto api = curl_api();
  if (!api) return std::unexpected(api.error());
  const CurlApi& curl = **api;
  std::unique_ptr<CURLU, CurlDeleter> handle(curl.url(), CurlDeleter{&curl});
  // A string_view need not end in a null character, which libcurl requires.
  std::string text(url);
  if (!handle || curl.url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return std::unexpected("The update address \"" + text + "\" is not a valid URL");
  char* raw_scheme = nullptr;
  char* raw_host = nullptr;
  curl.url_get(handle.get(), CURLUPART_SCHEME, &raw_scheme, 0);
  curl.url_get(handle.get(), CURLUPART_HOST, &raw_host, 0);
  std::unique_ptr<char, CurlDeleter> scheme(raw_scheme, CurlDeleter{&curl});
  std::unique_ptr<char, CurlDeleter> host(raw_host, CurlDeleter{&curl});
  // A part that could not be read counts as empty, so it matches no accepted scheme or host.
  std::string_view s = scheme ? scheme.get() : "";
  std::string_view h = host ? host.get() : "";
  if (s == "https") return {};
  if (s == "http" && allow_loopback_http && (h == "127.0.0.1" || h == "[::1]" || h == "localhost"))
    return {};
  return std::unexpected("The update address \"" + text + "\" does not use HTTPS");
}

std::expected<std::string, std::string> fetch(std::string_view url, const FetchOptions& options,
                                              std::stop_token stop) {
  if (auto ok = check_url(url, options.allow_loopback_http); !ok)
    return std::unexpected(ok.error());
  const CurlApi& api = **curl_api();  // check_url above has loaded it
  std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init(), CurlDeleter{&api});
  if (!curl) return std::unexpected("The download could not start");
  Transfer t{&api, curl.get(), &options, std::move(stop), {}, options.max_bytes, false, {}, {}};
  // Zero or a negative value leaves the transfer without an overall deadline.
  if (options.total_timeout_s > 0)
    t.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.total_timeout_s);
  std::string address(url);
  const char* protocols = options.allow_loopback_http ? "https,http" : "https";
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  api.easy_setopt(c, CURLOPT_URL, address.c_str());
  // With loopback HTTP allowed, this list admits http for any host, so the host rule rests on
  // check_url, here and again in on_write.
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Statuses of 400 and above become an error instead of delivering the error page as the body.
  api.easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for timeouts, which are process-wide and unsuitable on a
  // worker thread.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  // Less than one byte per second for the stall time ends the transfer. A slow trickle passes this
  // test and is bounded only by the overall deadline.
  api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  api.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this, cancellation and the deadline would have no
  // effect.
  api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (!options.user_agent.empty())
    api.easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());

  CURLcode rc = api.easy_perform(c);
  if (rc != CURLE_OK) {
    if (!t.error.empty()) return std::unexpected(t.error);
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
      long status = 0;
      api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      return std::unexpected("The update server answered HTTP " + std::to_string(status) + " for " +
                             address);
    }
    return std::unexpected("Could not download " + address + ": " +
                           (errbuf[0] ? std::string(errbuf) : api.easy_strerror(rc)));
  }
  announce(t);
  // A member is not moved implicitly on return, so without std::move the whole body would be
  // copied.
  return std::move(t.body);
}

}  // namespace plim::update
