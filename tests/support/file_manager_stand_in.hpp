#pragma once
// A file manager of the test's own on a private bus: it owns org.freedesktop.FileManager1 and
// records every ShowItems call, answering it or failing it. It serves on a thread of its own, so
// a caller in this process or another one gets its answer while the test waits on that caller.

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bus_client.hpp"

namespace montaro::test {

struct ShowItemsCall {
  std::vector<std::string> uris;
  std::string startup_id;
  bool operator==(const ShowItemsCall&) const = default;
};

class FileManagerStandIn {
 public:
  enum class Answer {
    shows,  // answers every call as done
    fails,  // answers every call with an error, as a broken file manager would
  };

  FileManagerStandIn(const std::string& address, Answer answer) : answer_(answer) {
    std::promise<bool> started;
    std::future<bool> owned = started.get_future();
    thread_ = std::thread([this, address, &started] { serve(address, started); });
    owned_ = owned.get();
  }
  ~FileManagerStandIn() {
    // Through the loop's own context: a quit before the loop runs would be forgotten.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  FileManagerStandIn(const FileManagerStandIn&) = delete;
  FileManagerStandIn& operator=(const FileManagerStandIn&) = delete;

  bool owned() const { return owned_; }
  std::vector<ShowItemsCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static constexpr const char* k_interface_xml =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
      "<arg type='s' name='StartupId' direction='in'/></method>"
      "</interface></node>";

  // Everything of the bus lives on this thread, its main context the thread's default, so the
  // calls are dispatched here.
  void serve(const std::string& address, std::promise<bool>& started) {
    g_main_context_push_thread_default(context_);
    GDBusConnection* connection = connect_to_bus(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_interface_xml, nullptr);
    guint registration = 0;
    if (connection != nullptr) {
      static const GDBusInterfaceVTable vtable = [] {
        GDBusInterfaceVTable v{};
        v.method_call = &FileManagerStandIn::method_call;
        return v;
      }();
      registration =
          g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                            node->interfaces[0], &vtable, this, nullptr, nullptr);
    }
    const bool owned =
        registration != 0 && own_bus_name(connection, "org.freedesktop.FileManager1");
    started.set_value(owned);  // `started` is gone after this
    g_main_loop_run(loop_);
    if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
  }

  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* /*method: only ShowItems*/, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<FileManagerStandIn*>(self_pointer);
    ShowItemsCall call;
    GVariantIter* uris = nullptr;
    const gchar* startup_id = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call.uris.emplace_back(uri);
    g_variant_iter_free(uris);
    call.startup_id = startup_id;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::move(call));
    }
    if (self->answer_ == Answer::fails)
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "the stand-in fails");
    else
      g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  Answer answer_;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  bool owned_ = false;
  mutable std::mutex mutex_;
  std::vector<ShowItemsCall> calls_;
  std::thread thread_;  // last: it uses everything above
};

}  // namespace montaro::test
