/*
 * Turns the bytes of a .drp archive into its entries, or into the sorted sets of media paths that
 * their texts name. Both functions open a reader and pass visit_drp_entries a lambda that fills a
 * local result, so a failure in opening, reading or visiting returns its error and drops whatever
 * was gathered.
 */
#include "app/resolve/drp_file.hpp"

#include "app/resolve/drp_archive.hpp"
#include "app/resolve/drp_text.hpp"
#include "app/resolve/media_record.hpp"
#include "base/try.hpp"

namespace montaro::resolve {
namespace {

base::Status drp_collect_media_paths(const DrpEntry& entry, DrpMediaPaths& paths) {
  for (std::string_view text : element_texts(entry.text, "MediaFilePath")) {
    auto path = xml_unescape(text);
    if (!path) return base::fail("bad text in a media path");
    paths.timeline_paths.insert(std::move(*path));
  }
  for (std::string_view hex : element_texts(entry.text, "Clip")) {
    // A record that doesn't decode fails the entry's visit, while one lacking a folder or file
    // name is passed over.
    MONTARO_TRY(const MediaRecordPayload record, decode_hex_media_record(hex));
    MONTARO_TRY(const MediaRecordPath path, media_record_path(record.payload));
    if (path.folder && path.file_name) {
      paths.media_pool_paths.insert(media_path(*path.folder, *path.file_name));
    }
  }
  return {};
}

}  // namespace

base::Result<std::vector<DrpEntry>> read_drp(std::string_view bytes, std::uint64_t budget) {
  MONTARO_TRY(DrpArchiveReader reader, DrpArchiveReader::open(bytes));
  std::vector<DrpEntry> entries;
  entries.reserve(reader.size());
  // The visit gets the entry by mutable reference, so its strings move into the list uncopied.
  MONTARO_TRY_VOID(visit_drp_entries(reader, 0, budget, [&entries](std::size_t, DrpEntry& entry) {
    entries.push_back(std::move(entry));
    return base::Status();
  }));
  return entries;
}

base::Result<DrpMediaPaths> drp_media_paths(std::string_view bytes, std::uint64_t budget) {
  MONTARO_TRY(DrpArchiveReader reader, DrpArchiveReader::open(bytes));
  DrpMediaPaths paths;
  MONTARO_TRY_VOID(visit_drp_entries(reader, 0, budget, [&paths](std::size_t, DrpEntry& entry) {
    return drp_collect_media_paths(entry, paths);
  }));
  return paths;
}

}  // namespace montaro::resolve
