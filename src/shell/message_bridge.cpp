#include "shell/gtk_app.hpp"


namespace vorlin::shell {

using nlohmann::json;

namespace {
constexpr const char* kHandlerName = "vorlin";
}  // namespace

std::optional<std::string> bridge_user_script(const config::AssetStore& assets, const std::string& invoke_key,
                                              const std::string& origin, const std::string& local_file_base) {
  // Built with the page from ui/src/bridge/injected.ts; the run's values take
  // the places of its markers (none of them holds a quote or a backslash).
  std::optional<std::string> s = assets.get(kBridgeScriptAsset);
  if (!s) return std::nullopt;
  auto put = [&](std::string_view token, const std::string& value) {
    for (auto at = s->find(token); at != std::string::npos; at = s->find(token, at + value.size()))
      s->replace(at, token.size(), value);
  };
  put("@VORLIN_INVOKE_KEY@", invoke_key);
  put("@VORLIN_LOCAL_FILE_BASE@", local_file_base);
  put("@VORLIN_ORIGIN@", origin);
  return s;
}

WebKitUserContentManager* make_content_manager(GtkShellApp& app) {
  auto text = bridge_user_script(*app.ctx_.assets, app.invoke_key_, app.server_->origin(),
                                 app.server_->local_file_url(""));
  if (!text) return nullptr;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      text->c_str(),
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received",
                   CB(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* app = static_cast<GtkShellApp*>(data);
                     Call call;
                     if (jsc_value_is_string(value)) {
                       gchar* text = jsc_value_to_string(value);
                       call = parse_call_message(text);
                       g_free(text);
                     }
                     // Keep the reply until the command answers; answer on the
                     // main loop, where WebKit may be touched.
                     webkit_script_message_reply_ref(reply);
                     JSCContext* jsc = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
                     auto answered = std::make_shared<std::atomic<bool>>(false);
                     app->router_->invoke(std::move(call), [reply, jsc, answered](Answer a) {
                       if (answered->exchange(true)) return;
                       std::string text = a.ok ? "{\"ok\":true,\"value\":" + a.json + "}"
                                               : "{\"ok\":false,\"error\":" + a.json + "}";
                       on_main([reply, jsc, text] {
                         JSCValue* v = jsc_value_new_string(jsc, text.c_str());
                         webkit_script_message_reply_return_value(reply, v);
                         g_object_unref(v);
                         webkit_script_message_reply_unref(reply);
                         g_object_unref(jsc);
                       });
                     });
                     return TRUE;
                   }),
                   &app);

  return ucm;
}

}  // namespace vorlin::shell
