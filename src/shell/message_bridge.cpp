#include "shell/gtk_app.hpp"


namespace vorlin::shell {

using nlohmann::json;

namespace {
constexpr const char* kHandlerName = "vorlin";
}  // namespace

std::string bridge_user_script(const std::string& invoke_key, const std::string& origin,
                               const std::string& local_file_base) {
  // The key lives only in this closure; the page reaches it only through
  // invoke, so a frame that cannot see the closure cannot forge a call.
  std::string s = R"JS((() => {
  if (window.top !== window || window.__VORLIN__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.vorlin) return;
  const KEY = @KEY@;
  const handler = window.webkit.messageHandlers.vorlin;
  const post = (text) => handler.postMessage(text);
  const invoke = (cmd, args) =>
    post(JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args, key: KEY }))
      .then((text) => {
        const answer = JSON.parse(text);
        if (answer.ok) return answer.value;
        throw answer.error;
      });
  const callbacks = new Map();
  let nextHandler = 1;
  const listen = (event, callback) => {
    const id = nextHandler++;
    callbacks.set(id, callback);
    return invoke("plugin:event|listen", { event, handler: id }).then(
      (eventId) => () => {
        callbacks.delete(id);
        return invoke("plugin:event|unlisten", { event, eventId }).then(() => undefined);
      },
      (e) => { callbacks.delete(id); throw e; });
  };
  const localFileBase = @BASE@;
  const api = {
    invoke,
    listen,
    emit: (event, payload) => invoke("plugin:event|emit", { event, payload }).then(() => undefined),
    emitTo: (label, event, payload) =>
      invoke("plugin:event|emit_to", { label, event, payload }).then(() => undefined),
    convertFileSrc: (path) => localFileBase + encodeURIComponent(String(path)),
    localFileBase,
    os: "linux",
    origin: @ORIGIN@,
    __deliver: (id, event) => {
      const cb = callbacks.get(id);
      if (!cb) return;
      try { cb(event); } catch (e) { console.error(e); }
    },
  };
  Object.freeze(api);
  Object.defineProperty(window, "__VORLIN__", { value: api, writable: false, configurable: false });
})();
)JS";
  auto put = [&](std::string_view token, const std::string& value) {
    auto at = s.find(token);
    if (at != std::string::npos) s.replace(at, token.size(), value);
  };
  put("@KEY@", js_string(invoke_key));
  put("@BASE@", js_string(local_file_base));
  put("@ORIGIN@", js_string(origin));
  return s;
}

WebKitUserContentManager* make_content_manager(GtkShellApp& app) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      bridge_user_script(app.invoke_key_, app.server_->origin(), app.server_->local_file_url("")).c_str(),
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
