#pragma once
// The zip side of .drp files, over libzip: an archive's entries read one at a time within a
// budget of text, and a new archive written from texts made one at a time while it compresses,
// so that neither side holds every text at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/resolve/drp_file.hpp"
#include "app/resolve/zip_directory.hpp"
#include "base/error.hpp"

struct zip;  // libzip's archive; its header stays in the .cpp files

namespace montaro::resolve {

// A .drp archive over bytes the caller keeps alive.
class DrpArchiveReader {
 public:
  // "not a Resolve project file (not a zip)", with the zip reader's error as its cause.
  static base::Result<DrpArchiveReader> open(std::string_view bytes);

  DrpArchiveReader(DrpArchiveReader&&) noexcept;
  DrpArchiveReader& operator=(DrpArchiveReader&&) noexcept;
  ~DrpArchiveReader();

  std::size_t size() const { return times_.size(); }
  // The entry's name and time as `DrpEntry` holds them, nothing checked.
  base::Result<std::string> name(std::size_t index);
  std::optional<DosDateTime> modified(std::size_t index) const { return times_[index]; }
  // The whole entry, in the order of checks the format asks for: opening it, a folder name, the
  // text past `budget_left` bytes ("{} is too large for a project file"), text that isn't UTF-8.
  base::Result<DrpEntry> read(std::size_t index, std::uint64_t budget_left);

 private:
  struct Discard {
    void operator()(zip* archive) const;
  };
  explicit DrpArchiveReader(std::unique_ptr<zip, Discard> archive,
                            std::vector<std::optional<DosDateTime>> times);

  std::unique_ptr<zip, Discard> archive_;
  std::vector<std::optional<DosDateTime>> times_;  // one per entry
};

// Is handed each entry in order; a failure ends the visits.
using DrpEntryVisit = std::function<base::Status(std::size_t index, DrpEntry& entry)>;

// Reads the entries from `from` on, `budget_left` bytes of text left at `from`, and visits each.
// The entries after a failed visit are still read, and "project.xml" looked for among all names:
// an archive that doesn't read is reported before what a visit found.
base::Status visit_drp_entries(DrpArchiveReader& reader, std::size_t from,
                               std::uint64_t budget_left, const DrpEntryVisit& visit);

// "not a Resolve project file (no project.xml)" unless an entry has exactly that name.
base::Status require_project_xml(DrpArchiveReader& reader);

struct DrpArchiveEntry {
  std::string name;
  DosDateTime modified;
};

// Gives the text of the entry at `index`. It may be asked again for an entry it gave before (the
// texts aren't kept while the archive compresses), and must then give the same text.
using DrpTextMaker = std::function<base::Result<std::string>(std::size_t index)>;

// A new archive: one Deflate entry per element, at the compressor's default level, with its
// DOS time as given. An error of `make_text` is returned as it came, else the writer's.
base::Result<std::string> write_drp_archive(const std::vector<DrpArchiveEntry>& entries,
                                            const DrpTextMaker& make_text, std::size_t size_hint);

}  // namespace montaro::resolve
