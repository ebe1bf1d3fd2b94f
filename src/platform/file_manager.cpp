#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace vorlin::platform {

namespace {

// Long enough for a file manager that has to be started by the bus, short
// enough not to hold the window's thread for long.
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

// Outcome of the bus request: shown, not handled (try the fallback), or
// sent but unanswered in time (the file manager is most likely busy
// opening, so a second window would be one too many).
enum class BusOutcome { Shown, NotHandled, Pending };

BusOutcome show_over_bus(const std::string& uri) {
  GError* e = nullptr;
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e));
  if (!bus) {
    take_message(e, "");
    return BusOutcome::NotHandled;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
      nullptr, &e);
  if (reply) {
    g_variant_unref(reply);
    return BusOutcome::Shown;
  }
  const bool timedOut = e && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  take_message(e, "");
  return timedOut ? BusOutcome::Pending : BusOutcome::NotHandled;
}

}  // namespace

Result<void> show_item_in_file_manager(const std::filesystem::path& item) {
  GRef<GFile> file(g_file_new_for_path(item.c_str()));
  GString_ uri(g_file_get_uri(file.get()));
  if (show_over_bus(uri.get()) != BusOutcome::NotHandled) return {};

  GRef<GFile> parent(g_file_get_parent(file.get()));
  GString_ folderUri(g_file_get_uri(parent ? parent.get() : file.get()));
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(folderUri.get(), nullptr, &e))
    return err(take_message(e, "the file manager could not be started"));
  return {};
}

}  // namespace vorlin::platform
