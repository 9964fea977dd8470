// The native open and save panels (GtkFileChooserNative), modal to the main window.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "shell/file_dialogs.hpp"

namespace plim::shell {

class NativeFileDialogs final : public FileDialogs {
 public:
  // parent gives the window the panels are modal to (null before it exists).
  explicit NativeFileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  // Both show the panel and return at once; done runs on the user-interface thread when the
  // panel closes, with the chosen file's path (its URI when it has no local path) or nullopt.
  void save(const Filter& filter, const std::string& suggested_name, Choice done) override;
  void open(const Filter& filter, Choice done) override;
  void choose_folder(Choice done) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace plim::shell
