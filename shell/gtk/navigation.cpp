// Keeps the view on the page origin: web and mail links open in the user's default program,
// every other navigation away from plim://app is dropped.
#include "shell/gtk/impl.hpp"

namespace plim::shell {
namespace {

bool opens_outside(std::string_view uri) {
  return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:");
}

void open_outside(const char* uri) {
  if (uri == nullptr || !opens_outside(uri)) return;
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) g_clear_error(&error);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default handling
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  open_outside(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open and target="_blank" that reach here get no new view; their address is handled
// like a link.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_outside(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

}  // namespace

void install_navigation_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace plim::shell
