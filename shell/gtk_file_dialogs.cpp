// The folder chooser, the save dialog and the open-file dialog of the GTK host. Callers wait on the blocking pool while
// the dialog runs on the main thread, modal to its owner.

#include <memory>
#include <string>
#include <vector>

#include "shell/detail/gtk_main_call.hpp"

namespace montaro::shell::detail {

namespace {

using Answer = base::Result<std::optional<std::string>>;

// The chosen file's local path once the dialog was accepted; none when it was not.
Answer chosen_path(GtkFileChooser* chooser, gint response, const char* not_local) {
  if (response != GTK_RESPONSE_ACCEPT) return std::optional<std::string>();
  char* path = gtk_file_chooser_get_filename(chooser);
  if (path == nullptr) return base::fail(not_local);
  std::optional<std::string> chosen(path);
  g_free(path);
  return chosen;
}

Answer run_folder_chooser(GtkWindow* parent) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Choose a folder", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose", "Cancel");
  gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
  Answer answer =
      chosen_path(GTK_FILE_CHOOSER(chooser), response, "the chosen folder is not on this PC");
  g_object_unref(chooser);
  return answer;
}

// Offers only files of the extensions, in one filter, runs the dialog and closes it.
Answer run_file_dialog(GtkWidget* dialog, const std::string& filter_name,
                       const std::vector<std::string>& extensions) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, filter_name.c_str());
  for (const auto& extension : extensions) {
    gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
  }
  gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  Answer answer = chosen_path(chooser, response, "the chosen file is not on this PC");
  gtk_widget_destroy(dialog);
  return answer;
}

Answer run_save_dialog(GtkWindow* parent, const core::SaveDialog& request) {
  // No title of its own: the window manager shows the dialog as the owner's.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
  return run_file_dialog(dialog, request.filter_name, {request.filter_extension});
}

Answer run_open_dialog(GtkWindow* parent, const core::OpenDialog& request) {
  // No title or folder of its own: the system's defaults apply. One file, never a folder.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  return run_file_dialog(dialog, request.filter_name, request.extensions());
}

}  // namespace

Answer GtkShell::run_in_window(core::Window* owner, std::function<Answer(GtkHostWindow*)> step,
                               std::string_view unanswered) {
  std::string label = owner ? owner->label() : std::string();
  return call_on_main<std::optional<std::string>>(
      *this,
      [this, label, step = std::move(step)] {
        auto window = label.empty() ? nullptr : find(label);
        return step(window.get());
      },
      unanswered);
}

Answer GtkShell::run_dialog(core::Window* owner, std::function<Answer(GtkWindow*)> dialog) {
  return run_in_window(owner, [dialog = std::move(dialog)](GtkHostWindow* window) {
    return dialog(window ? window->gtk_window() : nullptr);
  });
}

Answer GtkShell::pick_folder(core::Window* owner) { return run_dialog(owner, run_folder_chooser); }

Answer GtkShell::pick_open_file(core::Window* owner, const core::OpenDialog& dialog) {
  return run_dialog(owner, [dialog](GtkWindow* parent) { return run_open_dialog(parent, dialog); });
}

Answer GtkShell::pick_save_file(core::Window* owner, const core::SaveDialog& dialog) {
  return run_dialog(owner, [dialog](GtkWindow* parent) { return run_save_dialog(parent, dialog); });
}

}  // namespace montaro::shell::detail
