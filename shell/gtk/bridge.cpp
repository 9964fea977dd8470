// The host bridge: the injected user script and the script-message handler that routes page
// calls to the command handler or to a permitted extension operation.
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include "shell/bridge_script.hpp"
#include "shell/gtk/impl.hpp"
#include "shell/gtk/startup_trace.hpp"

namespace plim::shell {
namespace {

constexpr const char* kHandlerName = "plimHost";
// Where the bridge script takes this launch's values: a quoted key, and the notice as JSON.
constexpr std::string_view kKeyMark = "/*KEY*/ ''";
constexpr std::string_view kNoticeMark = "/*NOTICE*/ null";
constexpr const char* kForeignText = "the host bridge answers only pages of plim://app";

// 32 random bytes from the kernel as hex: the key of this launch. Empty when the kernel gives
// none, which leaves the bridge refusing everything rather than trusting a guessable key.
std::string make_launch_key() {
  std::array<unsigned char, 32> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

// Compares in time independent of where the texts differ.
bool same_key(std::string_view a, std::string_view b) {
  if (a.empty() || a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string valid_text(std::string_view text) {
  char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One page call waiting for its answer; answers at most once, on the user-interface thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  // The last owner may be an extension's worker thread: WebKit objects are released on the
  // user-interface thread only.
  ~PendingReply() {
    if (g_main_context_is_owner(g_main_context_default())) {
      release(reply_, context_);
      return;
    }
    auto* held = new std::pair(reply_, context_);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* pair = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(p);
          release(pair->first, pair->second);
          delete pair;
          return G_SOURCE_REMOVE;
        },
        held, nullptr);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The answer travels as JSON text and is parsed by the bridge script: a value handed over as
  // a JavaScript object would lose the order of its members on the way to the page.
  void resolve(const std::string& json) {
    if (std::exchange(done_, true)) return;
    JSCValue* value = jsc_value_new_string(context_, json.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }
  void reject(std::string_view text) {
    if (std::exchange(done_, true)) return;
    webkit_script_message_reply_return_error_message(reply_, valid_text(text).c_str());
  }

 private:
  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool done_ = false;
};

bool permitted(const Config& config, std::string_view extension, std::string_view op) {
  return std::ranges::any_of(config.permissions, [&](const Permission& p) {
    return p.extension == extension && p.operation == op;
  });
}

void handle_invoke(Builder::Impl& impl, const nlohmann::json& message,
                   std::shared_ptr<PendingReply> pending) {
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    pending->reject("invoke needs a command name");
    return;
  }
  nlohmann::json args = message.value("args", nlohmann::json::object());
  if (args.is_null()) args = nlohmann::json::object();
  if (!args.is_object()) {
    pending->reject("command " + cmd->get<std::string>() + " needs an object of arguments");
    return;
  }
  trace_startup("call " + cmd->get<std::string>());
  // Counted until answered, so that leaving waits for every store command already sent.
  ++impl.open_commands;
  impl.command(cmd->get<std::string>(), args, [&impl, pending](CommandAnswer answer) {
    --impl.open_commands;
    if (answer) {
      pending->resolve(*answer);
    } else {
      pending->reject(answer.error());
    }
  });
}

void handle_extension(Builder::Impl& impl, const nlohmann::json& message,
                      std::shared_ptr<PendingReply> pending) {
  const std::string name = message.value("extension", std::string());
  const std::string op = message.value("operation", std::string());
  const auto found = std::ranges::find_if(
      impl.extensions, [&](const auto& extension) { return extension->name() == name; });
  if (found == impl.extensions.end() || !permitted(*impl.config, name, op)) {
    pending->reject("Operation " + name + "." + op + " is not permitted");
    return;
  }
  const std::int64_t channel = message.value("channel", std::int64_t{0});
  const nlohmann::json args = message.value("args", nlohmann::json::object());
  Builder::Impl* host = &impl;
  (*found)->call(
      op, args,
      [host, channel](nlohmann::json progress) {
        on_ui_thread([host, channel, progress = std::move(progress)] {
          run_page_script(*host, "window.plimHostInternals && window.plimHostInternals.progress(" +
                                     std::to_string(channel) + ", " + json_text(progress) + ");");
        });
      },
      [pending](Extension::Answer answer) {
        on_ui_thread([pending, answer = std::move(answer)] {
          if (answer) {
            pending->resolve(json_text(*answer));
          } else {
            pending->reject(answer.error());
          }
        });
      });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& impl = *static_cast<Builder::Impl*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));

  // The bridge answers only the page itself, in its top frame: a view showing anything else, and
  // a message without this launch's key (any other frame, or a post that bypassed the bridge
  // script), get the same refusal.
  const char* uri = impl.view != nullptr ? webkit_web_view_get_uri(impl.view) : nullptr;
  if (uri == nullptr || !is_page_uri(uri) || !jsc_value_is_string(value)) {
    pending->reject(kForeignText);
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  const auto key = message.is_object() ? message.find("key") : message.end();
  if (!message.is_object() || key == message.end() || !key->is_string() ||
      !same_key(key->get_ref<const std::string&>(), impl.bridge_key)) {
    pending->reject(kForeignText);
    return TRUE;
  }
  try {
    const std::string kind = message.value("kind", "");
    if (kind == "invoke" && impl.command) {
      handle_invoke(impl, message, pending);
    } else if (kind == "extension") {
      handle_extension(impl, message, pending);
    } else {
      pending->reject("malformed bridge message");
    }
  } catch (const nlohmann::json::exception&) {
    pending->reject("malformed bridge message");  // a member of the wrong JSON type
  }
  return TRUE;
}

}  // namespace

void install_bridge(Builder::Impl& impl, WebKitUserContentManager* manager) {
  const std::string allow = std::string(kPageOrigin) + "/*";
  const char* const allow_list[] = {allow.c_str(), nullptr};
  impl.bridge_key = make_launch_key();
  if (impl.bridge_key.empty()) g_printerr("[plim] no random bytes for the bridge key\n");
  std::string source(bridge_script());
  const auto fill = [&source](std::string_view mark, const std::string& value) {
    if (const auto at = source.find(mark); at != std::string::npos)
      source.replace(at, mark.size(), value);
  };
  // JSON with every non-ASCII character escaped is a JavaScript literal as well.
  const auto literal = [](const nlohmann::json& value) {
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  fill(kKeyMark, literal(impl.bridge_key));
  fill(kNoticeMark, impl.config->notice.empty() ? "null" : literal(impl.config->notice));
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &impl);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
}

}  // namespace plim::shell
