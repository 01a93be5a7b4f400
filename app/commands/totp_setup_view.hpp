#pragma once
// A two-factor set-up as the page shows it: the secret in groups of four for typing by hand and
// the provisioning text drawn as a QR code in SVG. Pure computation.

#include <string>
#include <string_view>

#include "app/server/records.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::commands {

struct TotpSetupView {
  std::string secret;
  std::string qr_svg;
};
constexpr auto json_record(const TotpSetupView*) {
  return json::record<TotpSetupView>("TotpSetupView",
                                     json::field("secret", &TotpSetupView::secret),
                                     json::field("qrSvg", &TotpSetupView::qr_svg));
}

// The secret's bytes cut into groups of four from the start, joined by single spaces; each group
// is read as UTF-8 with ill-formed bytes shown as U+FFFD.
std::string group_secret(std::string_view secret);

// The bytes as a QR code (level M, smallest version that holds them) in SVG, with a quiet zone
// of four modules and the image at least 180 pixels wide; fails with the encoder's text.
base::Result<std::string> qr_svg(std::string_view data);

base::Result<TotpSetupView> totp_setup_view(const server::TotpSetup& setup);

inline std::string to_json(const TotpSetupView& view) { return json::to_json(view); }

}  // namespace montaro::commands
