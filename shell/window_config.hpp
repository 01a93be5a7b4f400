#pragma once
// The program's built-in window configuration: identity, the `main` window record, the page's
// content-security policy for each host, and the access list for the shell's own operations.
// Immutable; nothing of it is read from disk or changed by the user.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace montaro::shell {

inline constexpr std::string_view k_product_name = "Montaro";
inline constexpr std::string_view k_version = MONTARO_VERSION;
inline constexpr std::string_view k_identifier = "app.montaro.desktop";

// Logical pixels.
struct WindowRecord {
  std::string_view label;
  std::string_view page;  // a path inside the embedded page, with an optional "#label"
  std::string_view title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  bool decorated = false;
  bool transparent = false;
  bool visible = false;
  bool focus = false;
  bool shadow = false;
  bool resizable = false;
  bool maximisable = false;
  bool minimisable = false;
  bool closable = false;
  bool always_on_top = false;
  bool zoom_keys = false;
};

const WindowRecord& main_window_record();
// The review window shares the page, policy and grant with `main`; it is opened at run time.
const WindowRecord& review_window_record();

enum class Host {
  gtk,  // custom URI schemes montaro://app, thumb://localhost, ipc://localhost; media over loopback
  loopback,  // everything on the page host's own origin, under its secret path
};

// The policy as the configuration states it, with http://NAME.localhost scheme origins.
std::string_view base_content_security_policy();
// The policy one host sends with a document: the base with the scheme origins that host serves,
// and the document's script hash source (empty for none) added to script-src. The GTK host's
// media come from its loopback media server, `media_origin` ("http://127.0.0.1:PORT"); without
// one, no media source is named.
std::string content_security_policy(Host host, std::string_view script_hash_source,
                                    std::string_view media_origin = {});

// The windows the grant covers.
std::span<const std::string_view> granted_windows();
// The resolved list of shell operations the page may call ("window.minimise", "event.listen", ...).
std::span<const std::string_view> allowed_operations();
// Operation in the list, label one of the grant's windows, and the caller's document from the app
// origin: only then may a shell operation run.
bool access_allowed(std::string_view window_label, std::string_view operation, bool origin_is_app);

// The label a page's location names: "#review" is "review"; no fragment is "main".
std::string label_from_fragment(std::string_view fragment);

}  // namespace montaro::shell
