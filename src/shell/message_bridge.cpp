#include "shell/gtk_host.hpp"

namespace vorlin::shell {

namespace {

constexpr const char* kHandlerName = "vorlin";

// What a window's message handler knows of its window.
struct Receiver {
  GtkHost* host;
  std::string label;
};

}  // namespace

WebKitUserContentManager* GtkHost::make_content_manager(const std::string& label) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(setup_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
  g_signal_connect_data(
      ucm, "script-message-with-reply-received",
      CB(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
        auto* r = static_cast<Receiver*>(data);
        GtkHost* host = r->host;
        // WebKit names no frame of a message: what the host can tell is
        // whether its window shows the page's own document. The bridge
        // script (which holds the key) runs in that document's top frame
        // only.
        NativeWindow* w = host->find(r->label);
        const char* uri = w && w->view ? webkit_web_view_get_uri(w->view) : nullptr;
        const bool from_page = uri && host->is_page(uri);
        std::string text;
        if (jsc_value_is_string(value)) {
          gchar* s = jsc_value_to_string(value);
          text = s;
          g_free(s);
        }
        // Answered here, at once, in the context the message came in: WebKit
        // may replace its message context once the bridge is quiet, and a
        // reply made later in a kept one corrupts the new one. A command that
        // answers later is answered by script (ShellApp::answer_later).
        const std::string answer = host->events_.on_message(r->label, text, from_page);
        JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        return TRUE;
      }),
      new Receiver{this, label}, +[](gpointer data, GClosure*) { delete static_cast<Receiver*>(data); },
      GConnectFlags(0));
  return ucm;
}

}  // namespace vorlin::shell
