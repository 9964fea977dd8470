// The menu bar: the host's menu model as a GMenu (separators as sections), the standard actions
// (the about panel) and Quit's accelerator, the only one registered (the page owns every other
// shortcut).
#include "shell/gtk/impl.hpp"

namespace plim::shell {
namespace {

// data is the Impl address that add_standard_actions hands over with the action entries, so the
// Impl must stay in place for as long as those actions can be activated.
Builder::Impl& impl_of(gpointer data) { return *static_cast<Builder::Impl*>(data); }

// Does nothing while the host has set no menu handler. For menu items id points into the
// activation's GVariant, so a handler that keeps it beyond the call must copy it.
void notify(Builder::Impl& impl, std::string_view id) {
  if (impl.menu_handler) impl.menu_handler(impl.handle, id);
}

// GTK's own licence texts for the SPDX identifiers it knows; any other is named as it is.
struct KnownLicence {
  const char* spdx;
  GtkLicense type;
};
// GTK's names without a suffix mean "or later"; the "only" forms are separate values. Mixing the
// two would state the wrong terms in the about panel.
constexpr KnownLicence kLicences[] = {
    {"GPL-2.0-or-later", GTK_LICENSE_GPL_2_0},
    {"GPL-3.0-or-later", GTK_LICENSE_GPL_3_0},
    {"LGPL-2.1-or-later", GTK_LICENSE_LGPL_2_1},
    {"LGPL-3.0-or-later", GTK_LICENSE_LGPL_3_0},
    {"MIT", GTK_LICENSE_MIT_X11},
    {"BSD-2-Clause", GTK_LICENSE_BSD},
    {"BSD-3-Clause", GTK_LICENSE_BSD_3},
    {"Apache-2.0", GTK_LICENSE_APACHE_2_0},
    {"MPL-2.0", GTK_LICENSE_MPL_2_0},
    {"AGPL-3.0-or-later", GTK_LICENSE_AGPL_3_0},
    {"GPL-2.0-only", GTK_LICENSE_GPL_2_0_ONLY},
    {"GPL-3.0-only", GTK_LICENSE_GPL_3_0_ONLY},
    {"LGPL-2.1-only", GTK_LICENSE_LGPL_2_1_ONLY},
    {"LGPL-3.0-only", GTK_LICENSE_LGPL_3_0_ONLY},
    {"AGPL-3.0-only", GTK_LICENSE_AGPL_3_0_ONLY},
};

// The match is exact, letter case included. "MIT" selects GTK's own text, while an identifier
// outside the table such as "ISC" is shown as "Licence: ISC". An empty one leaves the panel
// without a licence.
void set_licence(GtkAboutDialog* dialog, const std::string& spdx) {
  if (spdx.empty()) return;
  for (const auto& known : kLicences) {
    if (spdx == known.spdx) {
      gtk_about_dialog_set_license_type(dialog, known.type);
      return;
    }
  }
  const std::string text = spdx == "LicenseRef-proprietary"
                               ? std::string("Proprietary software: all rights reserved.")
                               : "Licence: " + spdx;
  gtk_about_dialog_set_license(dialog, text.c_str());
}

// Reads the details that the last successful apply_menu_bar stored in impl.menu, so a changed menu
// model shows in the next panel opened.
void on_about(GSimpleAction*, GVariant*, gpointer data) {
  auto& impl = impl_of(data);
  const AboutInfo& about = impl.menu.about;
  auto* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
  gtk_about_dialog_set_program_name(dialog, about.name.c_str());
  gtk_about_dialog_set_version(dialog, about.version.c_str());
  if (impl.config != nullptr) {
    gtk_about_dialog_set_logo_icon_name(dialog, impl.config->identity.identifier.c_str());
  }
  if (!about.website.empty()) gtk_about_dialog_set_website(dialog, about.website.c_str());
  if (!about.copyright.empty()) gtk_about_dialog_set_copyright(dialog, about.copyright.c_str());
  set_licence(dialog, about.licence);
  if (!about.credits.empty()) {
    // The pointers borrow from about.credits, and GTK reads the array up to the closing null, then
    // keeps its own copy. Both need to live only until the call returns.
    std::vector<const char*> names;
    for (const auto& name : about.credits) names.push_back(name.c_str());
    names.push_back(nullptr);
    gtk_about_dialog_set_authors(dialog, names.data());
  }
  gtk_window_set_transient_for(GTK_WINDOW(dialog), impl.window);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Closing destroys the panel instead of hiding it: each activation builds a new one, and hidden
  // ones would pile up.
  gtk_window_set_hide_on_close(GTK_WINDOW(dialog), FALSE);
  gtk_window_present(GTK_WINDOW(dialog));
  notify(impl, "about");
}

void on_hide(GSimpleAction*, GVariant*, gpointer data) {
  auto& impl = impl_of(data);
  if (impl.window != nullptr) gtk_window_minimize(impl.window);
  notify(impl, "hide");
}

// There are no other applications' windows to hide from here.
void on_hide_others(GSimpleAction*, GVariant*, gpointer data) {
  notify(impl_of(data), "hide-others");
}

void on_show_all(GSimpleAction*, GVariant*, gpointer data) {
  auto& impl = impl_of(data);
  if (impl.window != nullptr) gtk_window_present(impl.window);
  notify(impl, "show-all");
}

// The handler hears of every activation, even a repeated one that request_quit ignores because
// leaving has already begun.
void on_quit(GSimpleAction*, GVariant*, gpointer data) {
  auto& impl = impl_of(data);
  request_quit(impl);
  notify(impl, "quit");
}

// The actions are registered with parameter type "s", so GLib passes only a string here: the id
// that make_item set as the item's target.
void on_item(GSimpleAction*, GVariant* parameter, gpointer data) {
  notify(impl_of(data), g_variant_get_string(parameter, nullptr));
}

struct StandardEntry {
  MenuEntry::Kind kind;
  const char* label;
  const char* action;
};
constexpr StandardEntry kStandard[] = {
    {MenuEntry::Kind::Hide, "Hide", "app.hide"},
    {MenuEntry::Kind::HideOthers, "Hide Others", "app.hide-others"},
    {MenuEntry::Kind::ShowAll, "Show All", "app.show-all"},
    {MenuEntry::Kind::Quit, "Quit", "app.quit"},
};

// The caller owns the returned item. Separators must be handled before this call, since they match
// no case here and would end in the error.
std::expected<GMenuItem*, std::string> make_item(const MenuEntry& entry, const AboutInfo& about) {
  if (entry.kind == MenuEntry::Kind::About) {
    return g_menu_item_new(("About " + about.name).c_str(), "app.about");
  }
  if (entry.kind == MenuEntry::Kind::Item) {
    if (entry.id.empty() || entry.label.empty()) {
      return std::unexpected("a menu item needs an id and a label");
    }
    GMenuItem* item = g_menu_item_new(entry.label.c_str(), nullptr);
    // One action serves all enabled items, told apart by target: an entry with id "open" activates
    // on_item with "open". The item takes over the new variant's floating reference.
    g_menu_item_set_action_and_target_value(
        item, entry.enabled ? "app.menu-item" : "app.menu-item-disabled",
        g_variant_new_string(entry.id.c_str()));
    return item;
  }
  if (entry.kind == MenuEntry::Kind::Services) {
    GMenu* services = g_menu_new();  // no services on this platform: an empty submenu
    GMenuItem* item = g_menu_item_new_submenu("Services", G_MENU_MODEL(services));
    g_object_unref(services);
    return item;
  }
  for (const auto& standard : kStandard) {
    if (standard.kind == entry.kind) return g_menu_item_new(standard.label, standard.action);
  }
  return std::unexpected("unknown menu entry kind");
}

}  // namespace

// Needs impl.app, and must run before apply_menu_bar, which fills the menubar model created here.
void add_standard_actions(Builder::Impl& impl) {
  const GActionEntry actions[] = {
      {"about", on_about, nullptr, nullptr, nullptr, {}},
      {"hide", on_hide, nullptr, nullptr, nullptr, {}},
      {"hide-others", on_hide_others, nullptr, nullptr, nullptr, {}},
      {"show-all", on_show_all, nullptr, nullptr, nullptr, {}},
      {"quit", on_quit, nullptr, nullptr, nullptr, {}},
      {"menu-item", on_item, "s", nullptr, nullptr, {}},
      {"menu-item-disabled", on_item, "s", nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(impl.app), actions, G_N_ELEMENTS(actions), &impl);
  // An action is enabled or disabled as a whole, not per target, so greyed-out items share this
  // second action.
  g_simple_action_set_enabled(
      G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(impl.app), "menu-item-disabled")),
      FALSE);
  const char* const quit_keys[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(impl.app, "app.quit", quit_keys);

  // The menu bar every window shows; empty until the setup hook fills it.
  impl.menubar = g_menu_new();
  gtk_application_set_menubar(impl.app, G_MENU_MODEL(impl.menubar));
}

// Builds the complete bar aside first, so an invalid entry returns an error with the shown menu
// and impl.menu unchanged.
std::expected<void, std::string> apply_menu_bar(Builder::Impl& impl, const MenuBar& model) {
  GMenu* bar = g_menu_new();
  for (const Submenu& submenu : model.menus) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    // Entries A, separator, B, C become the sections [A] and [B, C]; GTK draws the line between
    // them.
    auto close_section = [&] {
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const MenuEntry& entry : submenu.entries) {
      if (entry.kind == MenuEntry::Kind::Separator) {
        close_section();
        continue;
      }
      auto item = make_item(entry, model.about);
      if (!item) {
        g_object_unref(section);
        g_object_unref(menu);
        g_object_unref(bar);
        return std::unexpected(item.error());
      }
      g_menu_append_item(section, *item);
      g_object_unref(*item);
    }
    // The entries after the last separator still sit in the open section, which no separator has
    // closed.
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    g_menu_append_submenu(bar, submenu.title.c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  // Windows follow the contents of the application's menu bar model, not a replaced model: swap
  // the contents of the one model installed at start-up.
  impl.menu = model;
  g_menu_remove_all(impl.menubar);
  const int count = g_menu_model_get_n_items(G_MENU_MODEL(bar));
  for (int i = 0; i < count; ++i) {
    // The copied item holds its own reference to the submenu, so the submenus outlive the
    // temporary bar released below.
    GMenuItem* item = g_menu_item_new_from_model(G_MENU_MODEL(bar), i);
    g_menu_append_item(impl.menubar, item);
    g_object_unref(item);
  }
  g_object_unref(bar);
  return {};
}

}  // namespace plim::shell
