// The folder chooser of the GTK host. Callers wait on the blocking pool while the dialog runs on
// the main thread, modal to its owner.

#include <future>
#include <memory>

#include "shell/detail/gtk_shell.hpp"

namespace montaro::shell::detail {

namespace {

using Answer = core::Result<std::optional<std::string>>;

core::Result<std::optional<std::string>> run_chooser(GtkWindow* parent) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Choose a folder", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose", "Cancel");
  gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (path == nullptr) {
      g_object_unref(chooser);
      return core::fail("the chosen folder is not on this PC");
    }
    chosen = path;
    g_free(path);
  }
  g_object_unref(chooser);
  return chosen;
}

// Answers the waiting caller exactly once, also when the task is dropped unrun at shutdown.
class PendingAnswer {
 public:
  explicit PendingAnswer(std::shared_ptr<std::promise<Answer>> promise)
      : promise_(std::move(promise)) {}
  PendingAnswer(PendingAnswer&& other) noexcept : promise_(std::move(other.promise_)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  ~PendingAnswer() {
    if (promise_) promise_->set_value(core::fail("the folder chooser was closed with the window"));
  }
  void set(Answer answer) {
    promise_->set_value(std::move(answer));
    promise_.reset();
  }

 private:
  std::shared_ptr<std::promise<Answer>> promise_;
};

}  // namespace

core::Result<std::optional<std::string>> GtkShell::pick_folder(core::Window* owner) {
  std::string label = owner ? owner->label() : std::string();
  if (g_main_context_is_owner(g_main_context_default())) {
    auto window = label.empty() ? nullptr : find(label);
    return run_chooser(window ? window->gtk_window() : nullptr);
  }
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  auto pending = std::make_shared<PendingAnswer>(promise);
  post([this, label, pending] {
    auto window = label.empty() ? nullptr : find(label);
    pending->set(run_chooser(window ? window->gtk_window() : nullptr));
  });
  pending.reset();
  return answer.get();
}

}  // namespace montaro::shell::detail
