#include "shell/gtk_host.hpp"

#include <libsoup/soup.h>

#include <cstdio>

namespace vorlin::shell {

WebKitWebView* GtkHost::make_view(const std::string& label) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Each window has its own content manager, so a message names its window.
  WebKitUserContentManager* ucm = make_content_manager(label);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                            "settings", settings, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  return view;
}

void GtkHost::load_page(WebKitWebView* view) {
  // The run's secret travels as a cookie the server checks on every request;
  // it is in place before the first request leaves the view.
  WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view));
  SoupCookie* cookie = soup_cookie_new(setup_.secret_cookie.c_str(), setup_.secret.c_str(), "127.0.0.1", "/", -1);
  soup_cookie_set_http_only(cookie, TRUE);
  soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
  struct Pending {
    WebKitWebView* view;
    std::string url;
  };
  auto* pending = new Pending{WEBKIT_WEB_VIEW(g_object_ref(view)), setup_.origin + "/"};
  webkit_cookie_manager_add_cookie(
      cookies, cookie, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)) {
          std::fprintf(stderr, "failed to hand the page its secret: %s\n", error ? error->message : "");
          g_clear_error(&error);
        }
        webkit_web_view_load_uri(p->view, p->url.c_str());
        g_object_unref(p->view);
      },
      pending);
  soup_cookie_free(cookie);
}

void GtkHost::recover_page(WebKitWebView* view) {
  // The page runs in a process of its own. When that process dies (a fault in
  // the renderer, the system out of memory), the window would stay blank with
  // nothing to press: the page is loaded again, with its secret still in the
  // cookie store. Jobs already running on this side go on; their answers
  // reach no document.
  g_signal_connect(view, "web-process-terminated",
                   CB(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                     if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                     std::fprintf(stderr, "the page's process %s; loading the page again\n",
                                  reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed");
                     webkit_web_view_reload(v);
                   }),
                   nullptr);
}

void GtkHost::guard_navigation(WebKitWebView* view) {
  // No navigation away from the page, none to a local file (which must
  // never become a document of the page's origin), and no second window.
  g_signal_connect(
      view, "decide-policy",
      CB(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) -> gboolean {
        auto* host = static_cast<GtkHost*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
            (host->is_page(uri) || std::string_view(uri) == "about:blank")) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }),
      this);
}

}  // namespace vorlin::shell
