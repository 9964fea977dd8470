// GtkFileChooserNative panels answering the file commands asynchronously.
#include "shell/gtk/file_dialogs.hpp"

#include <memory>
#include <optional>
#include <string>

namespace plim::shell {
namespace {

using Choice = FileDialogs::Choice;

// Takes back the Choice that show() put on the heap, so it is freed on return whatever the
// response was. Any response but accept leaves location empty, and the caller gets nullopt.
void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Choice> done(static_cast<Choice*>(data));
  std::optional<std::string> location;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      char* text = g_file_get_path(file);
      // A file without a local path is reported by its URI, so the receiver of the choice can get
      // either form.
      if (text == nullptr) text = g_file_get_uri(file);
      if (text != nullptr) location = text;
      g_free(text);
      g_object_unref(file);
    }
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);  // the reference taken at creation
  (*done)(std::move(location));
}

// Returns as soon as the panel is shown; done runs later, from on_response. filter and
// suggested_name may be null and are read only during this call.
void show(GtkWindow* parent, GtkFileChooserAction action, const FileDialogs::Filter* filter,
          const std::string* suggested_name, Choice done) {
  // No title and no starting folder: the platform's defaults apply.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  if (filter != nullptr) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter->name.c_str());
    for (const auto& ext : filter->extensions) {
      // The suffix is given without its dot: "md" matches names ending in ".md", in either case.
      gtk_file_filter_add_suffix(file_filter, ext.c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), file_filter);
    g_object_unref(file_filter);
  }
  if (suggested_name != nullptr) {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name->c_str());
  }

  // on_response now owns the Choice and the creation reference to the dialog; no other code here
  // releases them.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Choice(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// parent_() is asked anew for each panel, so the panel belongs to the window that exists at that
// moment.
void NativeFileDialogs::save(const Filter& filter, const std::string& suggested_name, Choice done) {
  show(parent_(), GTK_FILE_CHOOSER_ACTION_SAVE, &filter, &suggested_name, std::move(done));
}

void NativeFileDialogs::open(const Filter& filter, Choice done) {
  show(parent_(), GTK_FILE_CHOOSER_ACTION_OPEN, &filter, nullptr, std::move(done));
}

void NativeFileDialogs::choose_folder(Choice done) {
  show(parent_(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr, std::move(done));
}

}  // namespace plim::shell
