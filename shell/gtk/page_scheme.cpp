// Serves the embedded page files on plim://app/ with their media types and the page's
// content-security policy, the style sheet after the first script; everything else answers 404.
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "shell/gtk/impl.hpp"
#include "shell/gtk/startup_trace.hpp"
#include "shell/page_files.hpp"

namespace plim::shell {
namespace {

struct SchemeData {
  std::string csp;
  // The page's style sheet while it waits for the page's script to be answered first (below).
  WebKitURISchemeRequest* held_style = nullptr;
  std::optional<PageFile> held_style_file = std::nullopt;
  guint held_style_timeout = 0;
  bool script_answered = false;
};

// The style sheet and the script are asked for a few ms apart as the page is parsed. Once the
// style sheet is in, the web process lays out and draws the page's first frame (60-100 ms on a
// 2-core machine without a GPU, bench/shell/startup.mjs) before it takes in anything else; a
// script answered after it waits that long before it runs and asks for the notes. So until the
// first script has been answered, a style sheet is held back for it, at most this long.
constexpr guint kStyleWaitsForScriptMs = 50;

void finish(WebKitURISchemeRequest* request, const SchemeData& data, int status, const char* reason,
            std::string body, const std::string& media_type) {
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);

  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", data.csp.c_str());
  soup_message_headers_append(headers, "Content-Type", media_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);

  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The embedded file a request of the page origin names; nullopt for anything else.
std::optional<PageFile> requested_file(WebKitURISchemeRequest* request) {
  // Only the origin plim://app serves files; the path is looked up in the embedded table alone.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_page_uri(uri)) return std::nullopt;
  const char* path = webkit_uri_scheme_request_get_path(request);
  return load_page_file(path != nullptr ? path : "/");
}

void answer(WebKitURISchemeRequest* request, const SchemeData& data, std::optional<PageFile> file) {
  if (!file) {
    finish(request, data, 404, "Not Found", "Not found\n", "text/plain");
    return;
  }
  finish(request, data, 200, "OK", std::move(file->body), file->media_type);
}

void answer_held_style(SchemeData& data) {
  if (data.held_style == nullptr) return;
  if (data.held_style_timeout != 0) g_source_remove(data.held_style_timeout);
  data.held_style_timeout = 0;
  WebKitURISchemeRequest* request = std::exchange(data.held_style, nullptr);
  answer(request, data, std::exchange(data.held_style_file, std::nullopt));
  g_object_unref(request);
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto& data = *static_cast<SchemeData*>(user_data);
  std::optional<PageFile> file = requested_file(request);
  const std::string media_type = file ? file->media_type : std::string();
  if (media_type.starts_with("text/html")) trace_startup("page requested");
  if (media_type.starts_with("text/css") && !data.script_answered && data.held_style == nullptr) {
    data.held_style = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    data.held_style_file = std::move(file);
    data.held_style_timeout = g_timeout_add(
        kStyleWaitsForScriptMs,
        [](gpointer held) -> gboolean {
          auto& scheme = *static_cast<SchemeData*>(held);
          scheme.held_style_timeout = 0;
          answer_held_style(scheme);
          return G_SOURCE_REMOVE;
        },
        &data);
    return;
  }
  answer(request, data, std::move(file));
  if (media_type.starts_with("text/javascript")) {
    data.script_answered = true;
    answer_held_style(data);
  }
}

}  // namespace

bool is_page_uri(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  const std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/';
}

void register_page_scheme(WebKitWebContext* context, const Config& config) {
  static bool registered = false;
  if (registered) return;
  registered = true;
  auto* data = new SchemeData{config.content_security_policy};  // lives as long as the process
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), on_request, data,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), std::string(kScheme).c_str());
}

}  // namespace plim::shell
