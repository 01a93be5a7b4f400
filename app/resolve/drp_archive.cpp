/*
 * Reads and writes Resolve project files, which are zip archives of UTF-8 texts, through libzip
 * and wholly in memory. For reading, open wraps the caller's bytes, and visit_drp_entries hands
 * the entries over in index order while a shared byte budget shrinks, then insists on a
 * project.xml. For writing, write_drp_archive only registers the entries; closing the archive
 * makes libzip pull each text from a callback, compress it and push the result into a string
 * through a second callback. Entry times bypass libzip both ways: they are read from the central
 * directory and patched into the finished bytes.
 */
#include "app/resolve/drp_archive.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "base/try.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace montaro::resolve {
namespace {

// Code page 437's upper half; its lower half is ASCII.
constexpr std::array<char16_t, 128> k_cp437_upper = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The bytes alone decide, not the entry's encoding flag: a name that is valid UTF-8 is kept, and
// any other is read as code page 437. A name ending in the single byte 0x82 isn't UTF-8, so that
// byte becomes table entry 2, U+00E9, an e with an acute accent.
std::string drp_entry_name(std::string_view raw) {
  if (base::valid_utf8(raw)) return std::string(raw);
  std::u32string decoded;
  decoded.reserve(raw.size());
  for (char c : raw) {
    const auto byte = static_cast<std::uint8_t>(c);
    decoded.push_back(byte < 0x80 ? char32_t{byte} : char32_t{k_cp437_upper[byte - 0x80]});
  }
  return base::to_utf8(decoded);
}

// Asks for the stored bytes, since libzip would otherwise convert the name by its own guess. The
// view points into memory owned by the archive and must not outlive it.
base::Result<std::string_view> drp_raw_name(zip_t* archive, std::size_t index) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) return base::fail(zip_strerror(archive));
  return std::string_view(raw);
}

// In a zip record this value in a 32-bit size field means that the real size is in the zip64 extra
// field, so it can't be compared with libzip's figure.
constexpr std::uint32_t k_zip64_field = 0xFFFFFFFF;

// The stored times of the central directory, when its records are the ones libzip read (the same
// count, and each with the same method, checksum and sizes); else none of them is known.
std::vector<std::optional<DosDateTime>> drp_entry_times(std::string_view bytes, zip_t* archive,
                                                        std::size_t count) {
  std::vector<std::optional<DosDateTime>> times(count);
  const auto records = read_central_directory(bytes);
  // A directory that can't be read, or has another number of records, isn't an error: the entries
  // are still usable, only without times.
  if (!records || records->size() != count) return times;
  for (std::size_t i = 0; i < count; ++i) {
    const CentralRecord& record = (*records)[i];
    zip_stat_t stat;
    zip_stat_init(&stat);
    constexpr zip_uint64_t k_needed =
        ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE;
    // Compares what identifies an entry's content, so that record i and libzip's entry i can be
    // taken as the same one.
    if (zip_stat_index(archive, i, 0, &stat) != 0 || (stat.valid & k_needed) != k_needed ||
        stat.crc != record.crc || stat.comp_method != record.method ||
        (record.size != k_zip64_field && stat.size != record.size) ||
        (record.compressed_size != k_zip64_field && stat.comp_size != record.compressed_size)) {
      // One mismatch gives up all the times, because the pairing by position can no longer be
      // relied on for the other entries.
      return std::vector<std::optional<DosDateTime>>(count);
    }
  }
  // Runs only once every record has matched. A stored date that is out of range leaves just its
  // own entry without a time.
  for (std::size_t i = 0; i < count; ++i) {
    const DosDateTime stored = (*records)[i].modified;
    if (valid_dos_date_time(stored)) times[i] = stored;
  }
  return times;
}

struct DrpFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// At most `cap` bytes of the entry's content. The declared size only sizes the buffer, never past
// the cap; the text grows as the entry really decompresses.
base::Result<std::string> drp_entry_content(zip_t* archive, zip_file_t* file, std::size_t index,
                                            std::uint64_t cap) {
  std::string text;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
    // A false declared size can't force a large allocation, because the reservation stops at the
    // cap.
    text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stat.size, cap)));
  }
  std::array<char, 32 * 1024> piece;
  // Stops at the cap even if more would follow, and leaves it to the caller to tell a full text
  // from a cut one. With a cap of 40000 the first read asks for 32768 bytes and the next for at
  // most 7232.
  while (text.size() < cap) {
    const auto want =
        static_cast<zip_uint64_t>(std::min<std::uint64_t>(piece.size(), cap - text.size()));
    const zip_int64_t got = zip_fread(file, piece.data(), want);
    if (got < 0) return base::fail(zip_file_strerror(file));
    if (got == 0) break;
    text.append(piece.data(), static_cast<std::size_t>(got));
  }
  // Gives memory back when the declared size was far too high or growth overshot. A text of 800000
  // bytes may keep up to 132768 spare bytes (an eighth plus one piece); beyond that it is
  // reallocated to fit.
  if (text.capacity() - text.size() > text.size() / 8 + piece.size()) text.shrink_to_fit();
  return text;
}

// ---- writing ----

zip_int64_t drp_seek_position(std::size_t& position, std::size_t size, void* data,
                              zip_uint64_t length, zip_error_t* error) {
  // libzip works out the target from the request in data and refuses one outside 0 to size,
  // putting the reason in error. The position changes only on success.
  const zip_int64_t to = zip_source_seek_compute_offset(position, size, data, length, error);
  if (to < 0) return -1;
  position = static_cast<std::size_t>(to);
  return 0;
}

zip_int64_t drp_stat_size(void* data, zip_uint64_t length, std::uint64_t size, zip_error_t* error) {
  if (length < sizeof(zip_stat_t)) {
    zip_error_set(error, ZIP_ER_INVAL, 0);
    return -1;
  }
  auto* stat = static_cast<zip_stat_t*>(data);
  zip_stat_init(stat);
  // Only the size is marked as known; libzip has to work out the checksum and compressed size
  // itself.
  stat->valid = ZIP_STAT_SIZE;
  stat->size = size;
  return sizeof(zip_stat_t);
}

// The new archive's bytes, written where libzip writes them (it goes back to complete each local
// header), kept in one string that becomes the result.
struct DrpSink {
  DrpSink() { zip_error_init(&error); }
  ~DrpSink() { zip_error_fini(&error); }
  // libzip holds this object's address for as long as the archive is open, so it must be neither
  // copied nor moved.
  DrpSink(const DrpSink&) = delete;
  DrpSink& operator=(const DrpSink&) = delete;

  std::string bytes;
  std::size_t size_hint = 0;
  // Kept apart from read_at because libzip moves the two positions with separate commands.
  std::size_t write_at = 0;
  std::size_t read_at = 0;
  zip_error_t error;
};

// Serves libzip's requests on the output. Each command answers with a count, a position or 0, and
// with -1 after setting sink.error, which libzip then fetches through ZIP_SOURCE_ERROR.
zip_int64_t drp_sink_command(void* state, void* data, zip_uint64_t length,
                             zip_source_cmd_t command) {
  auto& sink = *static_cast<DrpSink*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      // libzip learns from this list that the source can be written and moved about in; a command
      // handled below but not listed here would not be counted on. The list must end with -1.
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
          ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
          ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_OPEN:
      sink.read_at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // The inner minimum keeps the unsigned subtraction from wrapping if the position lies past
      // the end. With 100 bytes held and the position at 90, a request for 64 yields 10.
      const auto n = static_cast<std::size_t>(std::min<zip_uint64_t>(
          length, sink.bytes.size() - std::min(sink.read_at, sink.bytes.size())));
      std::memcpy(data, sink.bytes.data() + sink.read_at, n);
      sink.read_at += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_SEEK:
      return drp_seek_position(sink.read_at, sink.bytes.size(), data, length, &sink.error);
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(sink.read_at);
    case ZIP_SOURCE_STAT:
      return drp_stat_size(data, length, sink.bytes.size(), &sink.error);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&sink.error, data, length);
    case ZIP_SOURCE_BEGIN_WRITE:
      sink.bytes.clear();
      sink.bytes.reserve(sink.size_hint);
      sink.write_at = 0;
      return 0;
    case ZIP_SOURCE_WRITE: {
      const auto n = static_cast<std::size_t>(length);
      // Grows only when the write passes the end, so completing an earlier header overwrites in
      // place. With 1000 bytes held, 30 written at 990 extend the string to 1020, while 30 written
      // at 0 leave it at 1000.
      if (sink.write_at + n > sink.bytes.size()) sink.bytes.resize(sink.write_at + n);
      std::memcpy(sink.bytes.data() + sink.write_at, data, n);
      sink.write_at += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_SEEK_WRITE:
      return drp_seek_position(sink.write_at, sink.bytes.size(), data, length, &sink.error);
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(sink.write_at);
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
      sink.bytes.clear();
      return 0;
    // There is nothing to release: the sink belongs to write_drp_archive, and its bytes must
    // survive these commands because they are the result.
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      zip_error_set(&sink.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// One entry's text, made when libzip first asks about it and dropped once it has been read, so
// only the entry being compressed is held.
struct DrpEntrySource {
  // Keeps references to the maker and to the failure shared by all entries of the archive, so both
  // must outlive this object.
  DrpEntrySource(const DrpTextMaker& make, std::size_t at, std::optional<base::Error>& failed)
      : make_text(make), index(at), failure(failed) {
    zip_error_init(&error);
  }
  ~DrpEntrySource() { zip_error_fini(&error); }
  DrpEntrySource(const DrpEntrySource&) = delete;
  DrpEntrySource& operator=(const DrpEntrySource&) = delete;

  // Makes the text unless it is already held. Since closing the source drops the text, opening it
  // again calls the maker a second time, and the maker must then return the same text, or the size
  // already reported would be wrong.
  bool made() {
    if (text) return true;
    auto result = make_text(index);
    if (!result) {
      // libzip can carry only its own error codes, so the real error is kept here for
      // write_drp_archive to return, and the code set next merely makes libzip stop.
      if (!failure) failure = std::move(result).error();
      zip_error_set(&error, ZIP_ER_INTERNAL, 0);
      return false;
    }
    text = std::move(*result);
    size = text->size();
    return true;
  }

  const DrpTextMaker& make_text;
  std::size_t index;
  std::optional<base::Error>& failure;  // the first failure of any entry
  std::optional<std::string> text;
  // Outlives the text, so a later question about the size doesn't make the text again.
  std::optional<std::uint64_t> size;
  std::size_t read_at = 0;
  zip_error_t error;
};

// Feeds one entry to libzip as a plain forward stream. Seeking isn't offered, so the text is read
// from the start after each open.
zip_int64_t drp_entry_command(void* state, void* data, zip_uint64_t length,
                              zip_source_cmd_t command) {
  auto& entry = *static_cast<DrpEntrySource*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SUPPORTS, -1);
    case ZIP_SOURCE_STAT:
      // The size may be asked for before the source is opened, and the only way to know it is to
      // make the text.
      if (!entry.size && !entry.made()) return -1;
      return drp_stat_size(data, length, *entry.size, &entry.error);
    case ZIP_SOURCE_OPEN:
      if (!entry.made()) return -1;
      entry.read_at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (!entry.text) {
        zip_error_set(&entry.error, ZIP_ER_INTERNAL, 0);
        return -1;
      }
      const auto n = static_cast<std::size_t>(
          std::min<zip_uint64_t>(length, entry.text->size() - entry.read_at));
      std::memcpy(data, entry.text->data() + entry.read_at, n);
      entry.read_at += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      // Frees the text as soon as it has been read, which keeps memory use near one entry's text
      // plus the archive so far.
      entry.text.reset();
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&entry.error, data, length);
    case ZIP_SOURCE_FREE:
      // The object is owned by the vector in write_drp_archive, so libzip's release of the source
      // deletes nothing here.
      return 0;
    default:
      zip_error_set(&entry.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

struct DrpArchiveDiscard {
  // Discarding drops the archive without writing it, where zip_close would try to complete it.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

void DrpArchiveReader::Discard::operator()(zip* archive) const { zip_discard(archive); }

DrpArchiveReader::DrpArchiveReader(std::unique_ptr<zip, Discard> archive,
                                   std::vector<std::optional<DosDateTime>> times)
    : archive_(std::move(archive)), times_(std::move(times)) {}
DrpArchiveReader::DrpArchiveReader(DrpArchiveReader&&) noexcept = default;
DrpArchiveReader& DrpArchiveReader::operator=(DrpArchiveReader&&) noexcept = default;
DrpArchiveReader::~DrpArchiveReader() = default;

// The bytes are not copied: libzip reads from them whenever an entry is opened, so they must stay
// in place and unchanged for as long as the reader lives.
base::Result<DrpArchiveReader> DrpArchiveReader::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // Copies libzip's text into the failure before zip_error_fini releases it. It also ends the
  // error object, so it may be called only once, right before returning.
  auto not_a_zip = [&error] {
    base::Error failure =
        base::Error("not a Resolve project file (not a zip)").caused_by(zip_error_strerror(&error));
    zip_error_fini(&error);
    return base::fail(std::move(failure));
  };
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return not_a_zip();
  zip_t* opened = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (opened == nullptr) {
    // libzip takes over the source only when opening succeeds; after a failure it is still ours to
    // free.
    zip_source_free(source);
    return not_a_zip();
  }
  zip_error_fini(&error);
  std::unique_ptr<zip, Discard> archive(opened);
  const zip_int64_t count = zip_get_num_entries(opened, 0);
  auto times =
      drp_entry_times(bytes, opened, static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
  return DrpArchiveReader(std::move(archive), std::move(times));
}

base::Result<std::string> DrpArchiveReader::name(std::size_t index) {
  MONTARO_TRY(const std::string_view raw, drp_raw_name(archive_.get(), index));
  return drp_entry_name(raw);
}

// Reads one whole entry, refusing folders, texts over the budget and texts that aren't UTF-8. An
// index out of range already fails at the opening, before it is used on times_.
base::Result<DrpEntry> DrpArchiveReader::read(std::size_t index, std::uint64_t budget_left) {
  zip_file_t* opened = zip_fopen_index(archive_.get(), index, 0);
  if (opened == nullptr) return base::fail(zip_strerror(archive_.get()));
  const std::unique_ptr<zip_file_t, DrpFileClose> file(opened);
  MONTARO_TRY(const std::string_view raw, drp_raw_name(archive_.get(), index));
  if (raw.ends_with('/') || raw.ends_with('\\')) {
    return base::fail("unexpected folder entry in the project file");
  }
  DrpEntry entry{.name = drp_entry_name(raw), .text = {}, .modified = times_[index]};
  // One byte past what is left shows an entry that is too large.
  const std::uint64_t cap =
      budget_left == std::numeric_limits<std::uint64_t>::max() ? budget_left : budget_left + 1;
  MONTARO_TRY(entry.text, drp_entry_content(archive_.get(), opened, index, cap));
  if (entry.text.size() > budget_left) {
    return base::fail(entry.name + " is too large for a project file");
  }
  if (!base::valid_utf8(entry.text)) return base::fail(entry.name + " is not UTF-8 text");
  return entry;
}

// Reading goes on after the visitor fails, so that a damaged or oversized entry or an absent
// project.xml is reported ahead of the visitor's own error. Entries before `from` are neither read
// nor charged to the budget here.
base::Status visit_drp_entries(DrpArchiveReader& reader, std::size_t from,
                               std::uint64_t budget_left, const DrpEntryVisit& visit) {
  std::optional<base::Error> visit_failure;
  for (std::size_t i = from; i < reader.size(); ++i) {
    MONTARO_TRY(DrpEntry entry, reader.read(i, budget_left));
    // Can't go below zero, because read refuses a text longer than what is left. From 100 bytes,
    // texts of 60 and 30 leave 10, and a following text of 11 fails.
    budget_left -= entry.text.size();
    if (visit_failure) continue;
    if (auto visited = visit(i, entry); !visited) visit_failure = std::move(visited).error();
  }
  // Looks through all the names, including those before `from`, and comes before the visitor's
  // error on purpose: a file that isn't a project should be reported as such.
  MONTARO_TRY_VOID(require_project_xml(reader));
  if (visit_failure) return base::fail(std::move(*visit_failure));
  return {};
}

// Compares names only, exactly and with case, and decompresses nothing. An archive without entries
// fails as well.
base::Status require_project_xml(DrpArchiveReader& reader) {
  for (std::size_t i = 0; i < reader.size(); ++i) {
    MONTARO_TRY(const std::string name, reader.name(i));
    if (name == "project.xml") return {};
  }
  return base::fail("not a Resolve project file (no project.xml)");
}

// Returns the finished archive with the entries in the order given. The maker is called with an
// entry's position in that list, while the archive is being closed.
base::Result<std::string> write_drp_archive(const std::vector<DrpArchiveEntry>& entries,
                                            const DrpTextMaker& make_text, std::size_t size_hint) {
  // Built before the archive and gone after it: libzip calls into the sink and the entry sources
  // until the archive is closed or discarded.
  DrpSink sink;
  sink.size_hint = size_hint;
  std::optional<base::Error> failure;
  // Each source is allocated on its own because libzip holds its address.
  std::vector<std::unique_ptr<DrpEntrySource>> sources;
  sources.reserve(entries.size());

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* output = zip_source_function_create(drp_sink_command, &sink, &error);
  zip_t* created =
      output == nullptr ? nullptr : zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (created == nullptr) {
    if (output != nullptr) zip_source_free(output);
    // Copied out first, because the text belongs to the error object released on the next line.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::fail(std::move(text));
  }
  zip_error_fini(&error);
  // From here on every early return discards the unfinished archive, which also frees the output
  // source.
  std::unique_ptr<zip_t, DrpArchiveDiscard> archive(created);

  for (std::size_t i = 0; i < entries.size(); ++i) {
    sources.push_back(std::make_unique<DrpEntrySource>(make_text, i, failure));
    zip_source_t* source = zip_source_function(created, drp_entry_command, sources.back().get());
    if (source == nullptr) return base::fail(zip_strerror(created));
    // On success the archive owns the source; on failure it must be freed here. Without an
    // overwrite flag, libzip refuses a name that was already added, so duplicate names end in an
    // error.
    const zip_int64_t added =
        zip_file_add(created, entries[i].name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (added < 0) {
      zip_source_free(source);
      return base::fail(zip_strerror(created));
    }
    // The last argument, 0, selects the default compression level.
    if (zip_set_file_compression(created, static_cast<zip_uint64_t>(added), ZIP_CM_DEFLATE, 0) !=
        0) {
      return base::fail(zip_strerror(created));
    }
  }
  // The work happens here: libzip asks each source for its text, compresses it and writes to the
  // sink. A failed close leaves the archive open, so it is still discarded on return. The maker's
  // own error is preferred, as libzip's text would only name an internal error.
  if (zip_close(created) != 0) {
    if (failure) return base::fail(std::move(*failure));
    return base::fail(zip_strerror(created));
  }
  (void)archive.release();  // closing freed it

  // libzip keeps entry times as local time_t values; the stored words are set here instead.
  std::vector<DosDateTime> times;
  times.reserve(entries.size());
  // Collected in the order the entries were added, which is the order of their records in the new
  // archive.
  for (const DrpArchiveEntry& entry : entries) times.push_back(entry.modified);
  if (!set_dos_times(sink.bytes, times)) {
    return base::fail("the new project file has an unexpected layout");
  }
  return std::move(sink.bytes);
}

}  // namespace montaro::resolve
