#include "shell/gtk_app.hpp"


namespace vorlin::shell {

using nlohmann::json;

std::shared_ptr<CommandSet> make_window_set(GtkShellApp* app) {
  class WindowSet final : public CommandSet {
   public:
    explicit WindowSet(GtkShellApp* app) : app_(app) {}
    std::string_view name() const override { return "window"; }
    void invoke(PluginCall call, Respond respond) override {
      std::string label = call.args.contains("label") && call.args["label"].is_string()
                              ? call.args["label"].get<std::string>()
                              : call.window;
      if (call.command == "get_all_windows") {
        json labels = json::array();
        std::lock_guard lock(app_->mu_);
        for (auto& [l, _] : app_->windows_) labels.push_back(l);
        return respond(Answer::value(labels));
      }
      auto w = std::static_pointer_cast<ShellWindow>(app_->get_window(label));
      if (!w || !w->gtk) return respond(Answer::failure("window not found"));
      GtkWindow* g = w->gtk;
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(g));
      GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(g));
      const std::string& c = call.command;
      auto size = [&](bool outer) {
        int width = 0, height = 0;
        if (outer && gdk) {
          GdkRectangle r;
          gdk_window_get_frame_extents(gdk, &r);
          width = r.width, height = r.height;
        } else {
          gtk_window_get_size(g, &width, &height);
          width *= scale, height *= scale;
        }
        return json{{"width", width}, {"height", height}};
      };
      auto position = [&](bool outer) {
        int x = 0, y = 0;
        if (outer && gdk) {
          GdkRectangle r;
          gdk_window_get_frame_extents(gdk, &r);
          x = r.x, y = r.y;
        } else if (gdk) {
          gdk_window_get_origin(gdk, &x, &y);
        }
        return json{{"x", x}, {"y", y}};
      };
      if (c == "title") return respond(Answer::value(gtk_window_get_title(g) ? gtk_window_get_title(g) : ""));
      if (c == "inner_size") return respond(Answer::value(size(false)));
      if (c == "outer_size") return respond(Answer::value(size(true)));
      if (c == "inner_position") return respond(Answer::value(position(false)));
      if (c == "outer_position") return respond(Answer::value(position(true)));
      if (c == "scale_factor") return respond(Answer::value(scale));
      if (c == "is_maximized") return respond(Answer::value(gtk_window_is_maximized(g) != FALSE));
      if (c == "is_minimized") return respond(Answer::value((st & GDK_WINDOW_STATE_ICONIFIED) != 0));
      if (c == "is_fullscreen") return respond(Answer::value((st & GDK_WINDOW_STATE_FULLSCREEN) != 0));
      if (c == "is_focused") return respond(Answer::value(gtk_window_is_active(g) != FALSE));
      if (c == "is_decorated") return respond(Answer::value(gtk_window_get_decorated(g) != FALSE));
      if (c == "is_resizable") return respond(Answer::value(gtk_window_get_resizable(g) != FALSE));
      if (c == "is_visible") return respond(Answer::value(gtk_widget_get_visible(GTK_WIDGET(g)) != FALSE));
      if (c == "is_enabled") return respond(Answer::value(gtk_widget_get_sensitive(GTK_WIDGET(g)) != FALSE));
      if (c == "is_always_on_top") return respond(Answer::value((st & GDK_WINDOW_STATE_ABOVE) != 0));
      if (c == "is_maximizable" || c == "is_minimizable")
        return respond(Answer::value(gtk_window_get_resizable(g) != FALSE || c == "is_minimizable"));
      if (c == "is_closable") return respond(Answer::value(gtk_window_get_deletable(g) != FALSE));
      respond(Answer::failure(command_not_found_text("plugin:window|" + c)));
    }

   private:
    GtkShellApp* app_;
  };
  return std::make_shared<WindowSet>(app);
}

}  // namespace vorlin::shell
