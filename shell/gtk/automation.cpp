// Automation mode (--automation): WebDriver sessions drive the main view.
#include "shell/gtk/impl.hpp"

namespace plim::shell {
namespace {

// Gives the session the view that already exists rather than opening another. The pointer is null
// before create_window has stored the view and again after the window is destroyed.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Builder::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& impl = *static_cast<Builder::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl.config->identity.name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Numbers that cannot be read keep their 0: a version "2.5" is announced as 2.5.0.
  std::sscanf(impl.config->identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &impl);
}

}  // namespace

void enable_automation(Builder::Impl& impl) {
  webkit_web_context_set_automation_allowed(impl.context, TRUE);
  // impl is passed as a bare pointer here and again for each session's signal, so it must outlive
  // the context's use of both handlers.
  g_signal_connect(impl.context, "automation-started", G_CALLBACK(on_automation_started), &impl);
}

}  // namespace plim::shell
