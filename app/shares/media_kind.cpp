/*
 * Sorts a path by the text after the last dot of its file name, and from that decides whether it
 * may be opened. Both checks go through lower_extension, so they read a name the same way.
 * Whatever is in neither table is refused, so a new type opens only once it is added to one of
 * them.
 */
#include "app/shares/media_kind.hpp"

#include <array>
#include <string>
#include <utility>

namespace montaro::shares {

namespace {

// Only these exact extensions count: jpe, mp2, ts or 3gp are "other".
constexpr std::array<std::pair<std::string_view, MediaKind>, 33> k_extensions = {{
    {"mp4", MediaKind::video},  {"mov", MediaKind::video},  {"m4v", MediaKind::video},
    {"avi", MediaKind::video},  {"mkv", MediaKind::video},  {"mxf", MediaKind::video},
    {"wmv", MediaKind::video},  {"mts", MediaKind::video},  {"mpg", MediaKind::video},
    {"r3d", MediaKind::video},  {"m2ts", MediaKind::video}, {"webm", MediaKind::video},
    {"mpeg", MediaKind::video}, {"braw", MediaKind::video}, {"jpg", MediaKind::image},
    {"jpeg", MediaKind::image}, {"png", MediaKind::image},  {"gif", MediaKind::image},
    {"bmp", MediaKind::image},  {"tif", MediaKind::image},  {"tiff", MediaKind::image},
    {"webp", MediaKind::image}, {"heic", MediaKind::image}, {"heif", MediaKind::image},
    {"wav", MediaKind::audio},  {"mp3", MediaKind::audio},  {"aac", MediaKind::audio},
    {"m4a", MediaKind::audio},  {"aif", MediaKind::audio},  {"aiff", MediaKind::audio},
    {"ogg", MediaKind::audio},  {"wma", MediaKind::audio},  {"flac", MediaKind::audio},
}};

// Documents that open in a viewer, not as a program.
constexpr std::array<std::string_view, 5> k_document_extensions = {"pdf", "txt", "srt", "vtt",
                                                                   "csv"};

// The lower-cased extension of the path's file name; empty when it has none.
std::string lower_extension(std::string_view path) {
  // Cuts at the last separator of either kind, so a dot in a folder name is ignored: dir.mp4/notes
  // leaves notes, which has no extension.
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A dot at position 0 starts no extension. A trailing dot passes this test and gives an empty
  // string, as for "x.", which ends up the same as having none.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  // Only A to Z are changed, which is enough because the tables hold plain ASCII; an extension
  // with other bytes matches no entry.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

}  // namespace

MediaKind media_kind(std::string_view path) {
  const std::string extension = lower_extension(path);
  if (extension.empty()) return MediaKind::other;
  for (const auto& [known, kind] : k_extensions) {
    if (known == extension) return kind;
  }
  return MediaKind::other;
}

bool may_open(std::string_view path) {
  // Every extension given a media kind is openable through this line, so adding one to
  // k_extensions widens this rule too.
  if (media_kind(path) != MediaKind::other) return true;
  const std::string extension = lower_extension(path);
  for (std::string_view known : k_document_extensions) {
    if (known == extension) return true;
  }
  return false;
}

// There is no default case, so a compiler can warn when a new kind is not handled; other leaves
// the switch and takes the last return.
std::string_view media_kind_text(MediaKind kind) {
  switch (kind) {
    case MediaKind::video: return "video";
    case MediaKind::image: return "image";
    case MediaKind::audio: return "audio";
    case MediaKind::other: break;
  }
  return "other";
}

}  // namespace montaro::shares
