#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

namespace vorlin::platform {

namespace {

// Long enough for a file manager that has to be started by the bus. The
// wait happens on the main loop, never blocking it.
constexpr int kShowItemsTimeoutMs = 3000;

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
struct GUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using GString_ = std::unique_ptr<gchar, GFree>;
template <class T>
using GRef = std::unique_ptr<T, GUnref>;

std::string take_message(GError* e, const char* fallback) {
  std::string text = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return text;
}

// One reveal in flight, from the bus lookup to the reply.
struct Reveal {
  std::string uri;        // the item
  std::string folderUri;  // what the fallback opens
  std::function<void(const std::string&)> onFailure;

  void fail(const std::string& text) const {
    if (onFailure) onFailure(text);
  }
};

void open_folder(const Reveal& r) {
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(r.folderUri.c_str(), nullptr, &e))
    r.fail("the folder could not be opened: " + take_message(e, "no application opens folders"));
}

void on_show_items_reply(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  // Sent but unanswered in time: the file manager is most likely busy
  // opening, so a second window would be one too many.
  const bool timedOut = g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  const std::string text = take_message(e, "");
  if (timedOut) {
    r->fail("the file manager did not answer: " + text);
    return;
  }
  open_folder(*r);
}

void on_session_bus(GObject*, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
  GError* e = nullptr;
  GRef<GDBusConnection> bus(g_bus_get_finish(res, &e));
  if (!bus) {
    take_message(e, "");
    open_folder(*r);
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", r->uri.c_str());
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, on_show_items_reply, r.release());
}

}  // namespace

Result<void> show_item_in_file_manager(const std::filesystem::path& item,
                                       std::function<void(const std::string&)> onFailure) {
  GRef<GFile> file(g_file_new_for_path(item.c_str()));
  GString_ uri(g_file_get_uri(file.get()));
  GRef<GFile> parent(g_file_get_parent(file.get()));
  GString_ folderUri(g_file_get_uri(parent ? parent.get() : file.get()));
  auto* reveal = new Reveal{uri.get(), folderUri.get(), std::move(onFailure)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, reveal);
  return {};
}

}  // namespace vorlin::platform
