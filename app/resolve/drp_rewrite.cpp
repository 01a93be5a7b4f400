// The rewrite of a .drp file and its self-check. Each entry is read, rewritten and handed to the
// compressor while the archive is written, and compared with its source afterwards, one at a time.

#include <algorithm>
#include <functional>
#include <span>

#include "app/resolve/drp_archive.hpp"
#include "app/resolve/drp_file.hpp"
#include "app/resolve/drp_text.hpp"
#include "app/resolve/media_record.hpp"
#include "base/hex.hpp"
#include "base/try.hpp"

namespace montaro::resolve {
namespace {

// The names stand without brackets, which drp_sweep adds. drp_check_entry spells out both opening
// tags itself, so a change here has to be made there too.
constexpr std::string_view k_drp_path_element = "MediaFilePath";
constexpr std::string_view k_drp_clip_element = "Clip";

// The new inner text of one element, or none to keep it as it is.
using DrpInnerRewrite =
    std::function<base::Result<std::optional<std::string>>(std::string_view inner)>;

// Every element of that name in `text` through `rewrite`, in order; the number replaced. The text
// is rebuilt only from its first change on, so an entry that nothing changes in isn't copied.
base::Result<std::size_t> drp_sweep(std::string& text, std::string_view name,
                                    const DrpInnerRewrite& rewrite) {
  // The tags are matched exactly, so an element with attributes is not found and stays as it is.
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  std::string out;
  bool changed = false;
  std::size_t copied = 0;  // text before this is in `out`
  std::size_t replaced = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t opening = text.find(open, at);
    if (opening == std::string::npos) break;
    const std::size_t start = opening + open.size();
    const std::size_t closing = text.find(close, start);
    // The text is assigned only after the last element, so a failure here or in the rewrite leaves
    // it as this sweep got it.
    if (closing == std::string::npos) return base::fail("unclosed " + open);
    MONTARO_TRY(const std::optional<std::string> inner,
                rewrite(std::string_view(text).substr(start, closing - start)));
    if (inner) {
      // Reserved once, at the first change, with a sixteenth of the text to spare for later
      // elements that grow.
      if (!changed) out.reserve(text.size() + text.size() / 16 + inner->size());
      changed = true;
      // Takes over everything since the last replacement, this opening tag included, and then the
      // new inner text. In "a<Clip>b</Clip>c" the inner text starts at 7 and closes at 8:
      // "a<Clip>" is copied, the new text added, and copying resumes at 8 with the closing tag.
      out.append(text, copied, start - copied);
      out += *inner;
      copied = closing;
      ++replaced;
    }
    at = closing + close.size();
  }
  if (changed) {
    out.append(text, copied);
    text = std::move(out);
  }
  return replaced;
}

struct DrpEntryCounts {
  std::size_t paths = 0;
  std::size_t clips = 0;
};

// The path sweep, then the record sweep over what it made.
base::Result<DrpEntryCounts> drp_rewrite_text(std::string& text, const RemapTable& table,
                                              std::set<std::string>& kept) {
  DrpEntryCounts counts;
  // Unescaping comes before the table lookup and escaping after it, because the table deals in
  // plain paths. A path that no mapping moves is noted in its unescaped form, and its element
  // keeps its original spelling.
  MONTARO_TRY(counts.paths,
              drp_sweep(text, k_drp_path_element,
                        [&](std::string_view inner) -> base::Result<std::optional<std::string>> {
                          auto path = xml_unescape(inner);
                          if (!path) return base::fail("bad text in a media path");
                          auto moved = remapped_folder(table, *path);
                          if (!moved) {
                            kept.insert(std::move(*path));
                            return std::optional<std::string>();
                          }
                          return std::optional<std::string>(xml_escape(*moved));
                        }));
  MONTARO_TRY(
      counts.clips,
      drp_sweep(text, k_drp_clip_element,
                [&](std::string_view inner) -> base::Result<std::optional<std::string>> {
                  // The record is decoded, given its new folder and framed again with the flag it
                  // had, which the self-check compares later. A record that stays as it is keeps
                  // its original hex digits, while a replaced one is written in lower case.
                  MONTARO_TRY(const MediaRecordPayload record, decode_hex_media_record(inner));
                  MONTARO_TRY(const std::optional<std::string> payload,
                              remap_media_record(record.payload, table, kept));
                  if (!payload) return std::optional<std::string>();
                  MONTARO_TRY(const std::string bytes, rewrite_media_record(record.flag, *payload));
                  return std::optional<std::string>(base::hex_lower(std::span(
                      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
                }));
  return counts;
}

std::size_t drp_line_count(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

base::Status drp_check_records(std::string_view source, std::string_view copy) {
  const auto before = element_texts(source, k_drp_clip_element);
  const auto after = element_texts(copy, k_drp_clip_element);
  // Records are compared by position, so the counts must agree before the loop indexes both lists.
  if (before.size() != after.size())
    return base::fail("self-check: media records changed in number");
  for (std::size_t i = 0; i < before.size(); ++i) {
    // Identical digits need no decoding, so only the rewritten records are taken apart.
    if (before[i] == after[i]) continue;
    MONTARO_TRY(const MediaRecordPayload old_record, decode_hex_media_record(before[i]));
    MONTARO_TRY(const MediaRecordPayload new_record, decode_hex_media_record(after[i]));
    MONTARO_TRY(const auto old_fields, media_record_other_fields(old_record.payload));
    MONTARO_TRY(const auto new_fields, media_record_other_fields(new_record.payload));
    if (old_record.flag != new_record.flag || old_fields != new_fields) {
      return base::fail("self-check: a media record changed beyond its folder");
    }
  }
  return {};
}

// One entry of the copy against the same entry of its source.
base::Status drp_check_entry(const DrpEntry& source, const DrpEntry& copy) {
  // An entry without remapped paths ends here, before any line or record is looked at.
  if (source.text == copy.text) return {};
  const std::string_view before = source.text;
  const std::string_view after = copy.text;
  if (drp_line_count(before) != drp_line_count(after)) {
    return base::fail("self-check: " + source.name + " changed length");
  }
  // Walks both texts line by line in step. As the line counts are equal, both reach their last
  // line in the same round, where find gives npos and substr takes the rest.
  for (std::size_t a = 0, b = 0;;) {
    const std::size_t a_end = before.find('\n', a);
    const std::size_t b_end = after.find('\n', b);
    const std::string_view line =
        before.substr(a, a_end == std::string_view::npos ? a_end : a_end - a);
    const std::string_view new_line =
        after.substr(b, b_end == std::string_view::npos ? b_end : b_end - b);
    // The tag is looked for in the source's line, so a tag that appears only in the copy doesn't
    // excuse a change.
    if (line != new_line && line.find("<MediaFilePath>") == std::string_view::npos &&
        line.find("<Clip>") == std::string_view::npos) {
      return base::fail("self-check: an unexpected change in " + source.name);
    }
    if (a_end == std::string_view::npos || b_end == std::string_view::npos) break;
    a = a_end + 1;
    b = b_end + 1;
  }
  MONTARO_TRY_VOID(drp_check_records(before, after));
  if (element_texts(before, k_drp_path_element).size() !=
      element_texts(after, k_drp_path_element).size()) {
    return base::fail("self-check: timeline paths changed in number");
  }
  return {};
}

}  // namespace

base::Status self_check_drp(std::string_view source_bytes, std::string_view copy_bytes,
                            std::uint64_t budget) {
  MONTARO_TRY(DrpArchiveReader source, DrpArchiveReader::open(source_bytes));
  MONTARO_TRY(DrpArchiveReader copy, DrpArchiveReader::open(copy_bytes));
  // The sizes are compared first, so each index of the loop exists in both archives. A difference
  // is only remembered here, because an error in reading the copy has to be reported before it.
  bool same_parts = source.size() == copy.size();
  for (std::size_t i = 0; same_parts && i < source.size(); ++i) {
    MONTARO_TRY(const std::string before, source.name(i));
    MONTARO_TRY(const std::string after, copy.name(i));
    same_parts = before == after;
  }
  const auto parts_differ = [] { return base::fail("self-check: the parts of the copy differ"); };
  // The visit keeps the budget of the copy alone, so the source's texts are counted separately.
  // read refuses a text longer than what is left, so the subtraction below can't wrap around.
  std::uint64_t source_left = budget;
  MONTARO_TRY_VOID(
      visit_drp_entries(copy, 0, budget, [&](std::size_t i, DrpEntry& copied) -> base::Status {
        if (!same_parts) return parts_differ();
        MONTARO_TRY(const DrpEntry original, source.read(i, source_left));
        source_left -= original.text.size();
        return drp_check_entry(original, copied);
      }));
  if (!same_parts) return parts_differ();
  return {};
}

base::Result<DrpRewrite> rewrite_drp(std::string_view bytes, const RemapTable& table,
                                     std::uint64_t budget) {
  MONTARO_TRY(DrpArchiveReader reader, DrpArchiveReader::open(bytes));
  const std::size_t count = reader.size();
  std::vector<DrpArchiveEntry> entries;
  entries.reserve(count);
  // The writer wants the names and times of all entries up front, while the texts follow one by
  // one through make_text. An entry without a real time gets k_dos_epoch.
  for (std::size_t i = 0; i < count; ++i) {
    MONTARO_TRY(std::string name, reader.name(i));
    entries.push_back(
        {.name = std::move(name), .modified = reader.modified(i).value_or(k_dos_epoch)});
  }

  DrpRewrite result;
  // What is known of the entries read so far: the budget left before each, and each one's counts.
  std::vector<std::uint64_t> budget_at(count + 1);
  // Slot i holds what is left before entry i, and the extra slot what is left after the last. A
  // budget of 1000 and two texts of 500 bytes give 1000, 500 and 0.
  budget_at[0] = budget;
  std::vector<DrpEntryCounts> counts(count);
  // Both the number of entries read so far and the index of the first one not read yet.
  std::size_t read = 0;
  bool read_failed = false;
  bool rewrite_failed = false;
  const DrpTextMaker make_text = [&](std::size_t i) -> base::Result<std::string> {
    // An entry may be asked for again, but not ahead of its turn, as the budget left before it
    // isn't known yet.
    if (i > read) return base::fail("the project file's parts were written out of order");
    auto entry = reader.read(i, budget_at[i]);
    if (!entry) {
      read_failed = true;
      return base::fail(std::move(entry).error());
    }
    // Only a first reading moves the count on, and it does so before the rewrite: an entry whose
    // text then fails counts as read, and the visit after a failed write goes on behind it.
    if (i == read) budget_at[++read] = budget_at[i] - entry->text.size();
    auto rewritten = drp_rewrite_text(entry->text, table, result.kept);
    if (!rewritten) {
      rewrite_failed = true;
      return base::fail(std::move(rewritten).error());
    }
    // Assigned and not added, so an entry made twice is counted once. The set of kept paths takes
    // repeats without harm as well.
    counts[i] = *rewritten;
    return std::move(entry->text);
  };
  // The size hint is the source's size, an eighth more and 64 KiB: 800 KiB give 964 KiB.
  auto written =
      write_drp_archive(entries, make_text, bytes.size() + bytes.size() / 8 + (64 << 10));
  if (!written) {
    if (read_failed) return base::fail(std::move(written).error());
    // The archive has to read whole before a text's failure counts, and every text has to rewrite
    // before the writer's own failure does.
    std::set<std::string> unused;
    // Goes on where make_text stopped, with the budget left there. Even when no entry remains, the
    // visit still looks for project.xml, whose absence outranks the failure at hand.
    MONTARO_TRY_VOID(visit_drp_entries(
        reader, read, budget_at[read], [&](std::size_t, DrpEntry& entry) -> base::Status {
          // With a text's failure already in hand, the remaining entries only have to read.
          // Otherwise the writer itself failed, and each remaining text is tried, since its error
          // would come first.
          if (rewrite_failed) return {};
          auto rewritten = drp_rewrite_text(entry.text, table, unused);
          if (!rewritten) return base::fail(std::move(rewritten).error());
          return {};
        }));
    return base::fail(std::move(written).error());
  }
  // make_text doesn't look for project.xml, so a write that succeeded still needs this check.
  MONTARO_TRY_VOID(require_project_xml(reader));
  // The copy is held to the same budget, so longer paths that push its texts past the limit fail
  // here.
  MONTARO_TRY_VOID(self_check_drp(bytes, *written, budget));
  for (const DrpEntryCounts& entry : counts) {
    result.paths_rewritten += entry.paths;
    result.clips_rewritten += entry.clips;
  }
  // Moved only now, because the self-check reads these bytes.
  result.bytes = std::move(*written);
  return result;
}

}  // namespace montaro::resolve
