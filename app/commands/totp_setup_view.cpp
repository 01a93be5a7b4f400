/*
 * Turns a two-factor set-up into what the page displays. The secret is cut into short groups, and
 * the provisioning text is encoded by libqrencode and written out as one SVG path of dark squares
 * on a white background. Only the drawing can fail, and its error becomes the error of the whole
 * view.
 */
#include "app/commands/totp_setup_view.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>

#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::commands {

namespace {

constexpr int k_quiet_modules = 4;
constexpr int k_least_side_px = 180;

struct FreeQrCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// The encoder returns null on failure and leaves the reason in errno, which is put into words
// here.
std::string encoder_error_text(int error) {
  switch (error) {
    case ERANGE:
      return "data too long";
    case ENOMEM:
      return "out of memory";
    default:
      return "invalid input";
  }
}

}  // namespace

std::string group_secret(std::string_view secret) {
  std::string out;
  for (std::size_t at = 0; at < secret.size(); at += 4) {
    if (at > 0) out += ' ';
    out += base::lossy_utf8(secret.substr(at, 4), base::Lossy::each_byte);
  }
  return out;
}

base::Result<std::string> qr_svg(std::string_view data) {
  // Cleared so that a value left by an earlier call can't be taken for the encoder's reason.
  errno = 0;
  std::unique_ptr<QRcode, FreeQrCode> code(
      QRcode_encodeData(static_cast<int>(data.size()),
                        reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M));
  if (!code) return base::fail(encoder_error_text(errno));

  const int n = code->width;
  const int span = n + 2 * k_quiet_modules;
  // Whole pixels per module, rounded up so the image reaches the least side. With 21 modules, span
  // is 29 and (180 + 28) / 29 gives 7, so the side is 203.
  const int u = std::max(1, (k_least_side_px + span - 1) / span);
  const std::string s = std::to_string(u * span);
  const std::string unit = std::to_string(u);

  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
      s + "\" height=\"" + s + "\" viewBox=\"0 0 " + s + " " + s +
      "\" shape-rendering=\"crispEdges\">"
      "<path d=\"M0 0h" +
      s + "v" + s + "H0z\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"";
  for (int row = 0; row < n; ++row) {
    for (int column = 0; column < n; ++column) {
      // Bit 0 of each module is dark; the other bits say what part of the symbol it is.
      if ((code->data[row * n + column] & 1) == 0) continue;
      // One closed square per dark module, in absolute coordinates past the quiet zone: the module
      // at 0,0 with 7 pixels a module is "M28 28h7v7h-7z".
      out += 'M';
      out += std::to_string((column + k_quiet_modules) * u);
      out += ' ';
      out += std::to_string((row + k_quiet_modules) * u);
      out += 'h' + unit + 'v' + unit + "h-" + unit + 'z';
    }
  }
  out += "\"/></svg>";
  return out;
}

base::Result<TotpSetupView> totp_setup_view(const server::TotpSetup& setup) {
  MONTARO_TRY(auto svg, qr_svg(setup.uri));
  return TotpSetupView{group_secret(setup.secret), std::move(svg)};
}

}  // namespace montaro::commands
