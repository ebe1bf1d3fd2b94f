/*
 * Shows the system's native file chooser for open and save requests, parented to the main window,
 * and hands the chosen paths to the caller's callback. Both open and save first give test_answer
 * the chance to answer without a dialog, then build a GtkFileChooserNative, apply filters and a
 * default location, and pass it to run. From there, run holds the callback until the dialog's
 * response signal fires. Each picker keeps only a raw pointer to its host.
 */
#include "shell/gtk_host.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/paths.hpp"

namespace vorlin::shell {

namespace fs = std::filesystem;

// The system's file dialogs, parented to the main window.
class GtkPicker final : public FilePicker {
 public:
  explicit GtkPicker(GtkHost* host) : host_(host) {}

  void open(const OpenOptions& o, Picked done) override {
    if (test_answer(done)) return;
    // In folder mode the filters are skipped below, since they match file names.
    auto action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(o.title.empty() ? nullptr : o.title.c_str(), parent(), action, nullptr, nullptr);
    auto* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, o.multiple);
    if (!o.directory) add_filters(fc, o.filters);
    if (o.default_path) set_default(fc, *o.default_path, false);
    run(chooser, std::move(done));
  }

  void save(const SaveOptions& o, Picked done) override {
    if (test_answer(done)) return;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(o.title.empty() ? nullptr : o.title.c_str(), parent(),
                                                                GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* fc = GTK_FILE_CHOOSER(chooser);
    // GTK asks the user before an existing file is replaced.
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    add_filters(fc, o.filters);
    if (o.default_path) set_default(fc, *o.default_path, true);
    run(chooser, std::move(done));
  }

 private:
  // Test runs give the dialog's answer in place of the user: a path, or
  // empty for a cancelled dialog. The answer file is read afresh at each
  // dialog, so one run can pick a video and then save to another path; while
  // it is absent the fixed answer (or the real dialog) holds.
  bool test_answer(Picked& done) {
#ifdef VORLIN_TEST_HOOKS
    // Never for a user: only while a test's driver holds the window.
    if (!host_->driven()) return false;
    // The whole answer file is read; one trailing newline is dropped, so "/tmp/a.mp4\n" becomes
    // "/tmp/a.mp4".
    std::optional<std::string> answer;
    if (const char* file = std::getenv("VORLIN_TEST_DIALOG_ANSWER_FILE")) {
      if (std::ifstream in{file, std::ios::binary}) {
        answer.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!answer->empty() && answer->back() == '\n') answer->pop_back();
      }
    }
    // The fixed answer counts only when the answer file is unset or cannot be opened.
    if (!answer) {
      if (const char* fixed = std::getenv("VORLIN_TEST_DIALOG_ANSWER")) answer = fixed;
    }
    if (answer) {
      std::string a = std::move(*answer);
      // Delivered through on_main so `done` runs on the main loop as a real dialog's would; an
      // empty answer stands for a cancelled dialog.
      on_main([done = std::move(done), a] {
        if (a.empty()) return done(std::nullopt);
        done(std::vector<fs::path>{fs::path(a)});
      });
      return true;
    }
#endif
    return false;
  }

  // Null when the main window is not found, leaving the dialog without a parent.
  GtkWindow* parent() {
    auto* w = host_->find(config::kMainWindow);
    return w ? w->gtk : nullptr;
  }

  static void add_filters(GtkFileChooser* fc, const std::vector<DialogFilter>& filters) {
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // Match the extension in any letter case.
        std::string pattern = "*.";
        for (char c : ext) {
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(fc, filter);
    }
  }

  static void set_default(GtkFileChooser* fc, const std::string& path, bool save) {
    fs::path p = platform::path_from_string(path);
    // An absolute existing folder opens the chooser there in both modes. For save only, any other
    // path suggests its file name and, when absolute, its parent folder: "/home/u/out.txt" opens
    // in "/home/u" with name "out.txt". An open dialog given a non-folder path keeps GTK's
    // default.
    if (p.is_absolute() && fs::is_directory(p)) {
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    } else if (save) {
      if (p.has_parent_path() && p.is_absolute()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
  }

  static void run(GtkFileChooserNative* chooser, Picked done) {
    // The callback goes on the heap because the signal carries only a raw pointer; the response
    // handler takes ownership and deletes it after calling it.
    auto* box = new Picked(std::move(done));
    g_signal_connect(chooser, "response", CB(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<Picked> done(static_cast<Picked*>(data));
                       std::optional<std::vector<fs::path>> picked;
                       // Any response other than accept, and an accept with no file names, reaches
                       // `done` as nothing, i.e. cancelled.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         std::vector<fs::path> paths;
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* it = files; it; it = it->next) {
                           paths.emplace_back(static_cast<char*>(it->data));
                           g_free(it->data);
                         }
                         g_slist_free(files);
                         if (!paths.empty()) picked = std::move(paths);
                       }
                       (*done)(std::move(picked));
                       // Releases the chooser made by gtk_file_chooser_native_new, after `done`
                       // has run.
                       g_object_unref(d);
                     }),
                     box);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  GtkHost* host_;
};

std::shared_ptr<FilePicker> GtkHost::file_picker() { return std::make_shared<GtkPicker>(this); }

}  // namespace vorlin::shell
