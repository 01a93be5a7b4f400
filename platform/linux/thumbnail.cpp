// The thumbnailer: pictures through GdkPixbuf, videos through FFmpeg's libraries, and the PNG
// written by GdkPixbuf's encoder (libpng: IHDR, IDAT, IEND; adaptive row filters; zlib level 6).
#include "platform/thumbnail.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "platform/linux/thumbnail_frame.hpp"

namespace montaro::platform {

namespace detail {

FitSize fit_within(int width, int height, int box) {
  // The max lifts a side of zero or less to 1, so no caller gets an empty size.
  if (width <= box && height <= box) return {std::max(width, 1), std::max(height, 1)};
  // The longer side sets the scale for both: 1920 × 1080 in a box of 256 becomes 256 × 144. For
  // 4000 × 5 the short side rounds to 0, and the clamp makes it 1.
  const double scale = static_cast<double>(box) / std::max(width, height);
  auto side = [&](int v) { return std::clamp(static_cast<int>(std::lround(v * scale)), 1, box); };
  return {side(width), side(height)};
}

}  // namespace detail

namespace {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};

// The encoder adds an sBIT chunk; a thumbnail carries IHDR, IDAT and IEND only. Each chunk has
// its own CRC, so dropping whole ones leaves a valid file.
base::Bytes only_critical_chunks(const base::Bytes& png) {
  constexpr std::size_t signature = 8;
  if (png.size() < signature) return png;
  base::Bytes out(png.begin(), png.begin() + signature);
  std::size_t at = signature;
  // A chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, hence 12
  // bytes besides the data. IHDR holds 13, so it spans 25 and the next chunk starts at 33.
  while (at + 12 <= png.size()) {
    const std::size_t length = (std::size_t(png[at]) << 24) | (std::size_t(png[at + 1]) << 16) |
                               (std::size_t(png[at + 2]) << 8) | std::size_t(png[at + 3]);
    // A length that runs past the end gives the input back whole rather than a file cut in the
    // middle.
    if (at + 12 + length > png.size()) return png;
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    if (type == "IHDR" || type == "IDAT" || type == "IEND")
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at),
                 png.begin() + static_cast<std::ptrdiff_t>(at + 12 + length));
    at += 12 + length;
  }
  return out;
}

base::Result<base::Bytes> encode_png(detail::RgbaFrame& frame) {
  // The pixbuf borrows the frame's pixels without copying or freeing them, so the frame has to
  // outlive it. Rows are packed: the stride is exactly width × 4.
  std::unique_ptr<GdkPixbuf, GObjectUnref> pixbuf(
      gdk_pixbuf_new_from_data(frame.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, frame.width,
                               frame.height, frame.width * 4, nullptr, nullptr));
  if (!pixbuf) return base::fail("could not encode the thumbnail");
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &data, &size, "png", &error, "compression", "6",
                                 nullptr)) {
    base::Error failed("could not encode the thumbnail");
    if (error) {
      std::move(failed).caused_by(error->message);
      g_error_free(error);
    }
    return base::fail(std::move(failed));
  }
  // The encoder's buffer belongs to GLib's allocator, so it is copied out and released with
  // g_free.
  base::Bytes png(reinterpret_cast<const std::uint8_t*>(data),
                  reinterpret_cast<const std::uint8_t*>(data) + size);
  g_free(data);
  return only_critical_chunks(png);
}

}  // namespace

base::Result<base::Bytes> shell_thumbnail_png(const std::filesystem::path& file) {
  auto picture = detail::picture_frame(file, k_thumbnail_size);
  // Only a file that picture_frame does not recognise goes on to the video decoder; a recognised
  // picture that fails to decode keeps its own error.
  auto frame = picture ? std::move(*picture) : detail::video_frame(file, k_thumbnail_size);
  if (!frame) {
    return base::fail(std::move(frame.error()).context("could not read the thumbnail"));
  }
  if (frame->width < 1 || frame->height < 1) return base::fail("empty thumbnail");
  return encode_png(*frame);
}

}  // namespace montaro::platform
