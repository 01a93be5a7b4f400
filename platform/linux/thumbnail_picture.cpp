// Pictures through GdkPixbuf, limited to the formats a shared folder holds as pictures: its
// other loaders (icons, cursors, X bitmaps, Targa...) never see a shared file's bytes.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <memory>
#include <string_view>

#include "platform/linux/thumbnail_frame.hpp"

namespace montaro::platform::detail {

namespace {

constexpr std::array<std::string_view, 8> k_picture_formats = {"png",  "jpeg", "gif",  "bmp",
                                                               "tiff", "webp", "heif", "avif"};
// A 100-megapixel photo still passes, decoded at full size: up to 400 MB for a moment.
constexpr long long k_max_pixels = 100'000'000;
constexpr long long k_max_file_bytes = 1LL << 30;

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

base::Error gdk_error(std::string message, GError* error) {
  base::Error out(std::move(message));
  if (error) {
    std::move(out).caused_by(error->message);
    g_error_free(error);
  }
  return out;
}

struct Progress {
  bool updated = false;
  int bottom = 0;  // the lowest row decoded so far
  int height = 0;  // of the picture being decoded, in the rows' own scale
};

// Some decoders (PNG among them) close a cut-off file without an error and leave the missing
// rows blank; the rows they reported tell. The loader reports rows only when it does not scale,
// so pictures are decoded at their own size (within the pixel limit) and scaled afterwards.
void on_area_updated(GdkPixbufLoader* loader, int, int y, int, int height, gpointer data) {
  auto& progress = *static_cast<Progress*>(data);
  progress.updated = true;
  progress.bottom = std::max(progress.bottom, y + height);
  if (GdkPixbuf* partial = gdk_pixbuf_loader_get_pixbuf(loader)) progress.height = gdk_pixbuf_get_height(partial);
}

base::Result<RgbaFrame> decode(const std::filesystem::path& file, const char* format, int box) {
  GError* error = nullptr;
  std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader(gdk_pixbuf_loader_new_with_type(format, &error));
  if (!loader) return base::fail(gdk_error("no picture decoder", error));
  Progress progress;
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &progress);

  std::unique_ptr<std::FILE, FileClose> in(std::fopen(file.c_str(), "rb"));
  if (!in) return base::fail("could not open the file");
  std::array<unsigned char, 64 * 1024> chunk;
  long long total = 0;
  bool written = true;
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), in.get())) {
    total += static_cast<long long>(n);
    if (total > k_max_file_bytes) {
      written = false;
      break;
    }
    if (!gdk_pixbuf_loader_write(loader.get(), chunk.data(), n, &error)) {
      written = false;
      break;
    }
  }
  // Closing is required whatever happened; its error matters only after a complete write.
  GError* close_error = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &close_error);
  if (!written) {
    if (close_error) g_error_free(close_error);
    if (total > k_max_file_bytes) return base::fail("the picture file is too large");
    return base::fail(gdk_error("the picture is damaged", error));
  }
  if (!closed) return base::fail(gdk_error("the picture is damaged", close_error));
  if (progress.updated && progress.bottom < progress.height) return base::fail("the picture is cut off");

  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!decoded) return base::fail("the picture is damaged");
  std::unique_ptr<GdkPixbuf, GObjectUnref> oriented(gdk_pixbuf_apply_embedded_orientation(decoded));
  if (!oriented) return base::fail("could not turn the picture upright");

  auto fit = fit_within(gdk_pixbuf_get_width(oriented.get()), gdk_pixbuf_get_height(oriented.get()), box);
  std::unique_ptr<GdkPixbuf, GObjectUnref> sized(
      gdk_pixbuf_scale_simple(oriented.get(), fit.width, fit.height, GDK_INTERP_BILINEAR));
  if (!sized) return base::fail("could not scale the picture");
  std::unique_ptr<GdkPixbuf, GObjectUnref> rgba(gdk_pixbuf_add_alpha(sized.get(), FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4)
    return base::fail("unexpected picture layout");

  RgbaFrame frame;
  frame.width = gdk_pixbuf_get_width(rgba.get());
  frame.height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  const auto row_bytes = static_cast<std::size_t>(frame.width) * 4;
  frame.pixels.resize(row_bytes * static_cast<std::size_t>(frame.height));
  for (int y = 0; y < frame.height; ++y)
    std::copy_n(pixels + static_cast<std::ptrdiff_t>(y) * stride, row_bytes,
                frame.pixels.data() + row_bytes * static_cast<std::size_t>(y));
  return frame;
}

}  // namespace

std::optional<base::Result<RgbaFrame>> picture_frame(const std::filesystem::path& file, int box) {
  int width = 0;
  int height = 0;
  // Reads only the header: enough to tell the format and the size.
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.c_str(), &width, &height);
  if (!format) return std::nullopt;
  gchar* name = gdk_pixbuf_format_get_name(format);
  const std::string format_name = name ? name : "";
  g_free(name);
  if (std::find(k_picture_formats.begin(), k_picture_formats.end(), format_name) == k_picture_formats.end())
    return std::nullopt;
  if (width < 1 || height < 1) return base::Result<RgbaFrame>(base::fail("the picture has no size"));
  if (static_cast<long long>(width) * height > k_max_pixels)
    return base::Result<RgbaFrame>(base::fail("the picture is too large"));
  return decode(file, format_name.c_str(), box);
}

}  // namespace montaro::platform::detail
