// Serves the embedded page files on plim://app/ with their media types and the page's
// content-security policy; everything else answers 404.
#include <cstring>

#include "shell/gtk/impl.hpp"
#include "shell/gtk/startup_trace.hpp"
#include "shell/page_files.hpp"

namespace plim::shell {
namespace {

struct SchemeData {
  std::string csp;
};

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

void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& data = *static_cast<const SchemeData*>(user_data);
  // Only the origin plim://app serves files; the path is looked up in the embedded table alone.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<PageFile> file;
  if (uri != nullptr && is_page_uri(uri)) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    file = load_page_file(path != nullptr ? path : "/");
  }
  if (file && file->media_type.starts_with("text/html")) trace_startup("page requested");
  if (!file) {
    finish(request, data, 404, "Not Found", "Not found\n", "text/plain");
    return;
  }
  finish(request, data, 200, "OK", std::move(file->body), file->media_type);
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
