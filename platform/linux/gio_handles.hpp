#pragma once
// Owning handles for what GLib hands over, so every early return frees it.

#include <gio/gio.h>

#include <memory>
#include <string>

namespace montaro::platform::gio {

struct FreeText {
  void operator()(gchar* text) const { g_free(text); }
};
struct UnrefObject {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct UnrefVariant {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};

using Text = std::unique_ptr<gchar, FreeText>;
template <class T>
using Object = std::unique_ptr<T, UnrefObject>;
using Variant = std::unique_ptr<GVariant, UnrefVariant>;

// The error's message, freeing the error.
inline std::string take_message(GError*& error) {
  std::string message = error != nullptr ? error->message : "no reason given";
  g_clear_error(&error);
  return message;
}

}  // namespace montaro::platform::gio
