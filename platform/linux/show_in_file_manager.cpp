// The freedesktop.org file manager interface (org.freedesktop.FileManager1) on the session bus,
// which the common file managers own or are started for, then the default folder app.
#include "platform/show_in_file_manager.hpp"

#include <gio/gio.h>

#include <string>

#include "base/log.hpp"
#include "platform/linux/gio_handles.hpp"
#include "platform/open_with_app.hpp"

namespace montaro::platform {

namespace {

constexpr std::string_view k_log_target = "file_manager";
// Long enough for the bus to start a file manager that isn't running yet.
constexpr int k_call_timeout_ms = 10'000;

// A connection of our own rather than GIO's shared one: that one ends the process when the bus
// goes away, and it reads the bus address only once.
base::Status ask_file_manager(const std::string& uri) {
  GError* error = nullptr;
  gio::Text address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!address) return base::fail(gio::take_message(error));
  gio::Object<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!bus) return base::fail(gio::take_message(error));

  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  // No startup id: we have no launch context of the window system to hand on.
  gio::Variant reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, &error));
  std::string failure = reply ? std::string() : gio::take_message(error);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!reply) return base::fail(std::move(failure));
  return {};
}

}  // namespace

base::Status show_in_file_manager(const std::filesystem::path& file) {
  gio::Object<GFile> handle(g_file_new_for_path(file.c_str()));
  gio::Text uri(g_file_get_uri(handle.get()));
  const base::Status asked = ask_file_manager(uri.get());
  if (asked) return {};
  base::log_info(k_log_target, "no file manager took the request, opening the folder instead: " +
                                   asked.error().message());
  return open_folder_in_default_app(file.parent_path());
}

}  // namespace montaro::platform
