/*
 * Checks the readers and writers of Resolve's binary records: varints and fields, media records,
 * folder remapping, settings and clip markers. Most checks are rows of one table, each of which
 * runs a function, turns its result or error into one line of text and compares that with the
 * expected line. Input is written as hex pairs and output is shown the same way, so the two can be
 * read side by side. Many blobs are put together here without the encoders, so a mistake shared by
 * an encoder and its decoder would still show. The remaining tests cover round trips, what a
 * remapping leaves alone, and the limit on decompressed size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/resolve/clip_markers.hpp"
#include "app/resolve/media_record.hpp"
#include "app/resolve/record_fields.hpp"
#include "app/resolve/remap_table.hpp"
#include "app/resolve/setup_blob.hpp"
#include "base/hex.hpp"

// A namespace of its own: the folder's tests build as one unit, and these helpers' plain names
// would meet theirs.
namespace montaro::resolve::blobs_test {
namespace {

// Bytes written as spaced hexadecimal pairs, the way the cases below spell them out.
std::string bytes(std::string_view spaced) {
  // Spaces are skipped between pairs only, so the two digits of a pair must stand together: "0A"
  // gives 0 * 16 + 10.
  std::string out;
  for (std::size_t i = 0; i < spaced.size();) {
    if (spaced[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(base::hex_digit_value(spaced[i]) * 16 +
                                    base::hex_digit_value(spaced[i + 1])));
    i += 2;
  }
  return out;
}

// The inverse of bytes(): capitals with one space between pairs. Constants such as k_marker_flag07
// are written in this form and can be compared with its result directly.
std::string hex(std::string_view data) {
  static constexpr char k_digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : data) {
    if (!out.empty()) out += ' ';
    // The cast comes before the shift because char may be signed, and a byte such as FF would then
    // give a negative index.
    out += k_digits[static_cast<std::uint8_t>(c) >> 4];
    out += k_digits[static_cast<std::uint8_t>(c) & 0x0F];
  }
  return out;
}

// The shown_value overloads give each result type its one-line form, and shown() picks one by
// type. A varint shows its value and the position after it, so AC 02 read from position 1 is "300
// @3".
std::string shown_value(const VarintRead& v) {
  return std::to_string(v.value) + " @" + std::to_string(v.next);
}
std::string shown_value(std::string_view data) { return hex(data); }
// Needed beside the view overload: a string converts to a view and to an optional string equally
// well, so without this one the call would be ambiguous.
std::string shown_value(const std::string& data) { return hex(data); }
// A field shows its number, its wire type and its raw bytes with the tag included: 08 96 01
// becomes "1/0 08 96 01".
std::string shown_value(const std::vector<FieldEntry>& fields) {
  std::string out;
  for (const FieldEntry& f : fields) {
    if (!out.empty()) out += "; ";
    out += std::to_string(f.number) + "/" + std::to_string(f.wire_type) + " " + hex(f.raw);
  }
  return out;
}
// The flag goes through a one-character string so that hex() can show it. An empty payload leaves
// nothing after the bar.
std::string shown_value(const MediaRecordPayload& p) {
  return hex(std::string(1, static_cast<char>(p.flag))) + " | " + hex(p.payload);
}
// "(none)" keeps an absent part apart from an empty one, which shows as nothing.
std::string shown_value(const MediaRecordPath& p) {
  return p.folder.value_or("(none)") + " | " + p.file_name.value_or("(none)");
}
// "none" means there is nothing to rewrite, which differs from an empty payload, shown as empty
// text.
std::string shown_value(const std::optional<std::string>& payload) {
  return payload ? hex(*payload) : "none";
}
std::string shown_value(const WorkingFoldersRewrite& r) {
  return std::to_string(r.folders_rewritten) + " | " + hex(r.payload);
}
// Only frames and the own flag are shown; the records themselves are compared in the round-trip
// test.
std::string shown_value(const std::vector<MarkerEntry>& markers) {
  std::string out;
  for (const MarkerEntry& m : markers) {
    if (!out.empty()) out += "; ";
    out += std::to_string(m.frame) + (m.own ? " own" : "");
  }
  return out.empty() ? "no markers" : out;
}

// The overloads must all stand above this template. Their argument types belong to other
// namespaces, so lookup at the point of use wouldn't find one declared later in this namespace.
// The "error: " prefix keeps a failure from passing for a value.
template <class T>
std::string shown(const base::Result<T>& result) {
  if (!result) return "error: " + result.error().full_text();
  return shown_value(*result);
}

std::string text_or_none(const std::optional<std::string>& text) { return text.value_or("none"); }

// The fixed starts of the two blob kinds, byte by byte as they are laid out.
const std::string k_setup_start = bytes(
    "00 00 00 01 00 00 00 01 00 00 00 0E 00 53 00 65 00 74 00 75 00 70 00 42 00 41 00 00 00 0C 00");
// Two bytes longer than the settings' start, 33 against 31, so the later offsets are two higher as
// well: the flag is at byte 45 here and at 43 in settings.
const std::string k_marker_start = bytes(
    "00 00 00 01 00 00 00 01 00 00 00 10 00 42 00 6C 00 6F 00 62 00 44 00 61 00 74 00 61 "
    "00 00 00 0C 00");

// A failed compression is recorded by EXPECT, and the case goes on with an empty frame.
std::string zstd_of(std::string_view payload) {
  auto frame = zstd_compress(payload);
  EXPECT_TRUE(frame) << frame.error().full_text();
  return frame ? *frame : std::string();
}

// A blob of the settings or marker kind around a zstd frame, its lengths counted here rather
// than by the encoders.
std::string blob_around(const std::string& start, std::string_view version,
                        std::string_view frame) {
  std::string blob = start;
  // The outer length counts all that follows it: 4 bytes of version, 4 of inner length, 1 flag and
  // the frame, so the frame's size plus 9. The inner length counts the flag and the frame, so the
  // size plus 1.
  append_be32(static_cast<std::uint32_t>(frame.size() + 9), blob);
  blob += bytes(version);
  append_be32(static_cast<std::uint32_t>(frame.size() + 1), blob);
  blob += '\x81';
  return blob + std::string(frame);
}

// Uses the version that encode_clip_markers writes, as the case with an empty marker list checks.
std::string marker_blob(std::string_view payload) {
  return blob_around(k_marker_start, "00 00 27 11", zstd_of(payload));
}

// Three markers: "Flag 07" at frame 300 (zigzag D8 04), "Flag 7" at frame -1 (zigzag 01), and
// one with only two texts at frame -300 (zigzag D7 04).
const std::string k_marker_flag07 =
    "0A 03 08 D8 04 12 1A 00 00 00 02 00 00 00 12 0A 10 08 04 1A 00 1A 01 31 1A 07 46 6C 61 67 20 "
    "30 37";
// In zigzag an even n stands for n / 2 and an odd n for -(n + 1) / 2. So 01 gives -1, D8 04, which
// is 600, gives 300, and D7 04, which is 599, gives -300.
const std::string k_marker_flag7 =
    "0A 02 08 01 12 19 00 00 00 02 00 00 00 11 0A 0F 08 02 1A 00 1A 01 31 1A 06 46 6C 61 67 20 37";
// The name "Flag 07" stands second among the texts here and third in k_marker_flag07, and this
// marker must not count as own.
const std::string k_marker_two_texts =
    "0A 03 08 D7 04 12 16 00 00 00 02 00 00 00 0E 0A 0C 1A 01 31 1A 07 46 6C 61 67 20 30 37";
// The lengths must follow a change to any marker. 21, 1F and 1D are 33, 31 and 29 bytes; with two
// bytes of tag and length for each entry they add up to 99, the outer 63.
const std::string k_three_markers =
    "12 63 12 21 " + k_marker_flag07 + " 12 1F " + k_marker_flag7 + " 12 1D " + k_marker_two_texts;

// Settings: field 1, the working folders in field 36 (37 "C:\A", 38 "x", 124 "C:\B"), field 2.
const std::string k_settings =
    "08 01 A2 02 1A 00 00 00 02 00 00 00 12 AA 02 04 43 3A 5C 41 B2 02 01 78 E2 07 04 43 3A 5C 42 "
    "10 05";

// A clip in D:\Clips named a.mov, with a field 3 after them.
const std::string k_clip = "0A 08 44 3A 5C 43 6C 69 70 73 12 05 61 2E 6D 6F 76 18 07";

RemapTable footage_table() {
  return trim_folder_list({{R"(D:\Footage)", R"(E:\Downloads\Footage)"}});
}

// Puts both outputs of remap_media_record in one line: the new payload, "none" or an error, then
// the folders it added to the kept set. The set is sorted, so the line doesn't depend on the order
// they were added in.
std::string remapped(std::string_view payload, const RemapTable& table) {
  std::set<std::string> kept;
  std::string out = shown(remap_media_record(bytes(payload), table, kept));
  for (const std::string& folder : kept) out += " kept " + folder;
  return out;
}

// The work sits in a function, so it runs in the loop at the end of the test and not while the
// table is being built.
struct Case {
  std::string_view name;
  std::function<std::string()> actual;
  std::string expected;
};

TEST(RecordBlobs, BytesAsTheLayoutsGiveThem) {
  // Nine varint bytes carry seven bits each, 63 in all, which leaves room for just bit 63 in the
  // tenth. So 01 gives 2^63, and 7E, whose lowest bit is clear, gives 0. With its high bit set, as
  // in 81, the tenth byte would call for an eleventh and is refused.
  const Case cases[] = {
      // Varints.
      {"a tenth byte 01 sets bit 63",
       [] { return shown(read_varint(bytes("80 80 80 80 80 80 80 80 80 01"), 0)); },
       "9223372036854775808 @10"},
      {"of a tenth byte only the lowest bit counts",
       [] { return shown(read_varint(bytes("80 80 80 80 80 80 80 80 80 7E"), 0)); }, "0 @10"},
      {"a tenth byte 81 is a bad varint",
       [] { return shown(read_varint(bytes("80 80 80 80 80 80 80 80 80 81"), 0)); },
       "error: bad varint"},
      {"a varint ending early", [] { return shown(read_varint(bytes("AC"), 0)); },
       "error: truncated record"},
      {"a varint at the end", [] { return shown(read_varint(bytes("AC 02"), 2)); },
       "error: truncated record"},
      {"300 from a later position", [] { return shown(read_varint(bytes("00 AC 02"), 1)); },
       "300 @3"},

      // Field records.
      {"every accepted wire type",
       [] {
         // A tag is the field number times 8 plus the wire type: 11 is 17, so field 2 of type 1.
         // A2 02 is 34 + 2 * 128 = 290, so field 36 of type 2. Field 1 comes twice with different
         // types, and both are listed in their order.
         return shown(read_record_field(
             bytes("08 96 01 11 01 02 03 04 05 06 07 08 1D 01 02 03 04 0A 00 A2 02 01 41")));
       },
       "1/0 08 96 01; 2/1 11 01 02 03 04 05 06 07 08; 3/5 1D 01 02 03 04; 1/2 0A 00; "
       "36/2 A2 02 01 41"},
      {"an empty record", [] { return shown(read_record_field("")) + "(empty)"; }, "(empty)"},
      {"wire type 3", [] { return shown(read_record_field(bytes("08 01 0B"))); },
       "error: unknown wire type 3"},
      {"wire type 4", [] { return shown(read_record_field(bytes("0C"))); },
       "error: unknown wire type 4"},
      {"wire type 6", [] { return shown(read_record_field(bytes("0E"))); },
       "error: unknown wire type 6"},
      {"wire type 7", [] { return shown(read_record_field(bytes("0F 00"))); },
       "error: unknown wire type 7"},
      {"a length one past the end", [] { return shown(read_record_field(bytes("0A 03 61 62"))); },
       "error: truncated field"},
      {"a length that overflows the position",
       [] { return shown(read_record_field(bytes("0A FF FF FF FF FF FF FF FF FF 01"))); },
       "error: truncated field"},
      {"eight bytes cut short", [] { return shown(read_record_field(bytes("09 01 02 03"))); },
       "error: truncated field"},
      {"four bytes cut short", [] { return shown(read_record_field(bytes("0D 01 02 03"))); },
       "error: truncated field"},
      {"a varint value missing", [] { return shown(read_record_field(bytes("10"))); },
       "error: truncated record"},
      {"the first value read as length-delimited",
       [] { return shown(first_field_value(bytes("08 02 61 62 0A 00"))); }, "61 62"},
      {"the first value past the end", [] { return shown(first_field_value(bytes("0A 05 61"))); },
       "error: truncated field"},
      {"a length-delimited field written",
       [] {
         // A length of 130 takes two varint bytes, 82 01. The nine bytes shown end at the 82, so
         // the 01 and the 130 letters make the 131 left over.
         std::string out = bytes("08 01");
         write_len_field(3, "aaa", out);
         write_len_field(2, std::string(130, 'b'), out);
         return hex(out.substr(0, 9)) + " +" + std::to_string(out.size() - 9);
       },
       "08 01 1A 03 61 61 61 12 82 +131"},

      // Media records.
      {"nine bytes, plain: an empty payload",
       [] { return shown(parse_media_record_header(bytes("00 00 00 02 00 00 00 01 80"))); },
       "80 | "},
      {"nine bytes, compressed",
       [] { return shown(parse_media_record_header(bytes("00 00 00 02 00 00 00 01 81"))); },
       "error: a compressed media record has an unknown layout"},
      {"compressed without the zstd magic",
       [] {
         // The length 5 is right for the flag and four bytes. Only the last magic byte differs, FE
         // where a zstd frame has FD.
         return shown(parse_media_record_header(bytes("00 00 00 02 00 00 00 05 81 28 B5 2F FE")));
       },
       "error: a compressed media record has an unknown layout"},
      {"a length field one too large",
       [] { return shown(parse_media_record_header(bytes("00 00 00 02 00 00 00 02 80"))); },
       "error: a media record has an unknown header"},
      {"a length field one too small",
       [] { return shown(parse_media_record_header(bytes("00 00 00 02 00 00 00 01 80 0A"))); },
       "error: a media record has an unknown header"},
      {"the header alone",
       [] { return shown(parse_media_record_header(bytes("00 00 00 02 00 00 00 00"))); },
       "error: a media record has an unknown header"},
      {"another start",
       [] { return shown(parse_media_record_header(bytes("00 00 00 03 00 00 00 01 80"))); },
       "error: a media record has an unknown header"},
      {"flag 7F",
       [] { return shown(parse_media_record_header(bytes("00 00 00 02 00 00 00 01 7F"))); },
       "error: a media record has an unknown flag 0x7f"},
      {"flag 82",
       [] { return shown(parse_media_record_header(bytes("00 00 00 02 00 00 00 01 82"))); },
       "error: a media record has an unknown flag 0x82"},
      {"flag 00",
       [] { return shown(parse_media_record_header(bytes("00 00 00 02 00 00 00 01 00"))); },
       "error: a media record has an unknown flag 0x0"},
      {"hex of either case",
       [] { return shown(decode_hex_media_record("0000000200000003800a0B")); }, "80 | 0A 0B"},
      {"hex of odd length", [] { return shown(decode_hex_media_record("0a0")); },
       "error: a media record is not hex"},
      {"hex with a leading space", [] { return shown(decode_hex_media_record(" 0a0b")); },
       "error: a media record is not hex"},
      {"hex of even length with a space inside",
       [] { return shown(decode_hex_media_record("00000002000000 180")); },
       "error: a media record is not hex"},
      {"hex with a line break at the end",
       [] { return shown(decode_hex_media_record("000000020000000180\r\n")); },
       "error: a media record is not hex"},
      {"hex with a letter past f", [] { return shown(decode_hex_media_record("0g")); },
       "error: a media record is not hex"},
      {"a plain record written",
       [] { return shown(rewrite_media_record(k_payload_plain, bytes("0A 00"))); },
       "00 00 00 02 00 00 00 03 80 0A 00"},
      {"folder and file name", [] { return shown(media_record_path(bytes(k_clip))); },
       R"(D:\Clips | a.mov)"},
      {"a later folder replaces an earlier one, and one that isn't text is absent",
       [] { return shown(media_record_path(bytes("0A 01 41 12 01 61 0A 01 FF 10 01"))); },
       "(none) | a"},
      {"folder and file name of another wire type don't count",
       [] { return shown(media_record_path(bytes("08 01 10 02"))); }, "(none) | (none)"},
      {"a media path", [] { return media_path(R"(D:\Clips)", "a.mov"); }, R"(D:\Clips\a.mov)"},
      {"a media path in a drive's root", [] { return media_path(R"(D:\)", "a.mov"); },
       R"(D:\a.mov)"},
      {"a media path of a PC like this one", [] { return media_path("/mnt/clips", "a.mov"); },
       "/mnt/clips/a.mov"},

      // Remapping a media record.
      {"no folder field: nothing kept",
       [] { return remapped("12 05 61 2E 6D 6F 76", footage_table()); }, "none"},
      {"a folder that stays is kept", [] { return remapped(k_clip, footage_table()); },
       R"(none kept D:\Clips)"},
      {"a folder that isn't text", [] { return remapped("0A 01 FF", footage_table()); },
       "error: a media folder is not text"},
      {"a folder moved by a pair",
       [] {
         // The pair is written in another letter case and with a trailing backslash, and still
         // matches. Both folders have eight bytes, so the length byte stays 08.
         return remapped(k_clip, trim_folder_list({{R"(d:\clips\)", R"(E:\Media)"}}));
       },
       "0A 08 45 3A 5C 4D 65 64 69 61 12 05 61 2E 6D 6F 76 18 07"},
      {"every folder field gets the new folder",
       [] {
         // The first folder decides the move. The second, 58, would match no pair by itself, yet
         // it is overwritten too.
         return remapped("0A 08 44 3A 5C 43 6C 69 70 73 0A 01 58",
                         trim_folder_list({{R"(D:\Clips)", R"(E:\Media)"}}));
       },
       "0A 08 45 3A 5C 4D 65 64 69 61 0A 08 45 3A 5C 4D 65 64 69 61"},
      {"a single file moved to a drive's root",
       [] {
         // The keys of "files" are whole paths in lower case. Only the folder of the target is
         // written, here the three bytes of "F:\"; the record keeps the name a.mov although the
         // target says b.mov.
         RemapTable table = footage_table();
         table.files[R"(d:\clips\a.mov)"] = R"(F:\b.mov)";
         return remapped(k_clip, table);
       },
       "0A 03 46 3A 5C 12 05 61 2E 6D 6F 76 18 07"},
      {"a single file whose folder stays is kept, whatever the pairs say",
       [] {
         // The file's own entry is asked before the pairs. It names the same folder, so the record
         // stays and the pair to E:\Media isn't used.
         RemapTable table = trim_folder_list({{R"(D:\Clips)", R"(E:\Media)"}});
         table.files[R"(d:\clips\a.mov)"] = R"(D:\Clips\b.mov)";
         return remapped(k_clip, table);
       },
       R"(none kept D:\Clips)"},
      {"a single file mapped without a folder leaves it to the pairs",
       [] {
         // "b.mov" has no folder that could be written into the record, so the pair decides.
         RemapTable table = trim_folder_list({{R"(D:\Clips)", R"(E:\Media)"}});
         table.files[R"(d:\clips\a.mov)"] = "b.mov";
         return remapped(k_clip, table);
       },
       "0A 08 45 3A 5C 4D 65 64 69 61 12 05 61 2E 6D 6F 76 18 07"},
      {"a file name that isn't text leaves the folder to the pairs",
       [] {
         // The name is the single byte FF, which isn't text, so the single-file entry can't apply.
         // The folder still moves, and the name passes through unchanged.
         RemapTable table = trim_folder_list({{R"(D:\Clips)", R"(E:\Media)"}});
         table.files["anything"] = R"(F:\b.mov)";
         return remapped("0A 08 44 3A 5C 43 6C 69 70 73 12 01 FF", table);
       },
       "0A 08 45 3A 5C 4D 65 64 69 61 12 01 FF"},

      // Folder lookups.
      {"a longer folder name is not inside the folder",
       [] { return text_or_none(remapped_folder(footage_table(), R"(D:\Footage2\x.mov)")); },
       "none"},
      {"the folder itself, in another case",
       [] { return text_or_none(remapped_folder(footage_table(), R"(d:\FOOTAGE)")); },
       R"(E:\Downloads\Footage)"},
      {"a file inside keeps the case it was written in",
       [] { return text_or_none(remapped_folder(footage_table(), R"(d:\footage\Day1\A.mov)")); },
       R"(E:\Downloads\Footage\Day1\A.mov)"},
      {"a folder with a trailing separator",
       [] { return text_or_none(remapped_folder(footage_table(), R"(D:\Footage\)")); },
       R"(E:\Downloads\Footage\)"},
      {"\"/\" is no separator",
       [] { return text_or_none(remapped_folder(footage_table(), "D:\\Footage/x.mov")); }, "none"},
      {"POSIX paths: a file inside, \"/\" between parts",
       [] {
         // Only one side of the pair ends in "/", yet the answer has exactly one between the
         // folder and the rest.
         return text_or_none(
             remapped_folder(trim_folder_list({{"/mnt/a/", "/srv/a"}}), "/mnt/a/Day 1/x.mov"));
       },
       "/srv/a/Day 1/x.mov"},
      {"POSIX paths: the whole path",
       [] {
         return text_or_none(remapped_folder(trim_folder_list({{"/mnt/a", "/srv/a"}}), "/mnt/a"));
       },
       "/srv/a"},
      {"POSIX paths: case counts",
       [] {
         // Letter case counts for paths that start with "/", unlike the drive paths above.
         return text_or_none(remapped_folder(trim_folder_list({{"/mnt/a", "/srv/a"}}), "/MNT/A/x"));
       },
       "none"},
      {"POSIX paths: a name that starts with the folder's is elsewhere",
       [] {
         return text_or_none(remapped_folder(trim_folder_list({{"/mnt/a", "/srv/a"}}), "/mnt/a2/x"));
       },
       "none"},
      {"a Windows path under one of this PC's folders takes \"/\"",
       [] {
         // The part after the matched folder, "\Day1\A001.mov", takes on the separators of the
         // folder it moves to.
         return text_or_none(remapped_folder(trim_folder_list({{R"(D:\Footage\)", "/home/u/Footage"}}),
                                             R"(d:\footage\Day1\A001.mov)"));
       },
       "/home/u/Footage/Day1/A001.mov"},
      {"one of this PC's paths written for Windows PCs takes \"\\\" throughout",
       [] {
         // The reverse direction: the rest of the path must not keep "/" once it follows a Windows
         // folder.
         return text_or_none(remapped_folder(
             trim_folder_list({{"/home/u/Ep 12", R"(C:\Montaro project files\share-2-3)"}}),
             "/home/u/Ep 12/Footage/Day 1"));
       },
       R"(C:\Montaro project files\share-2-3\Footage\Day 1)"},
      {"a folder that trims to nothing holds nothing",
       [] { return text_or_none(remapped_folder(trim_folder_list({{"\\", "/srv"}}), "\\x.mov")); },
       "none"},
      {"an answer equal to the path is none",
       [] {
         // The pair matches, but the path comes out the same. A value therefore means a real
         // change, and a caller needn't compare the two.
         return text_or_none(
             remapped_folder(trim_folder_list({{R"(E:\New)", R"(E:\New)"}}), R"(E:\New\x.mov)"));
       },
       "none"},
      {"a single file before the pairs",
       [] {
         // The pair alone would give E:\Downloads\Footage\X.mov. The entry is found although the
         // path has a capital X and the key a small one.
         RemapTable table = footage_table();
         table.files[R"(d:\footage\x.mov)"] = R"(F:\b.mov)";
         return text_or_none(remapped_folder(table, R"(D:\Footage\X.mov)"));
       },
       R"(F:\b.mov)"},
      {"a single file that stays is none, not left to the pairs",
       [] {
         // An entry that leads back to the same path ends the search. Trying the pairs next would
         // move a file that was meant to stay.
         RemapTable table = footage_table();
         table.files[R"(d:\footage\x.mov)"] = R"(D:\Footage\x.mov)";
         return text_or_none(remapped_folder(table, R"(D:\Footage\x.mov)"));
       },
       "none"},
      {"the longest folder first, equal lengths in the order made",
       [] {
         // "D:\A\B\\" trims to "D:\A\B", the longest folder, and is tried first. "D:\A" and "d:\a"
         // are equally long, so the one given first wins and the answer is X, not Z.
         const RemapTable table =
             trim_folder_list({{R"(D:\A)", "X"}, {R"(D:\A\B\\)", "Y"}, {R"(d:\a)", "Z"}});
         return text_or_none(remapped_folder(table, R"(D:\a\b\c)")) + " " +
                text_or_none(remapped_folder(table, R"(D:\A\c)"));
       },
       R"(Y\c X\c)"},
      {"a capital sharp s written, a small one in the path",
       [] {
         // The capital letter takes three bytes and the small one two, so the matched part is
         // shorter in the path than in the pair. The rest must be cut by the path's own length, or
         // "\a.mov" would lose a byte. The literal is split after 9E because the E that follows
         // would be read as another hex digit.
         return text_or_none(remapped_folder(trim_folder_list({{"D:\\STRA\xE1\xBA\x9E"
                                                                "E",
                                                                R"(E:\S)"}}),
                                             "D:\\stra\xC3\x9F"
                                             "e\\a.mov"));
       },
       R"(E:\S\a.mov)"},
      {"a small sharp s written, a capital one in the path",
       [] {
         // Now the path has the longer spelling, so cutting it by the pair's length would leave a
         // stray byte in front of the rest.
         return text_or_none(remapped_folder(trim_folder_list({{"D:\\stra\xC3\x9F"
                                                                "e",
                                                                R"(E:\S)"}}),
                                             "D:\\STRA\xE1\xBA\x9E"
                                             "E\\a.mov"));
       },
       R"(E:\S\a.mov)"},
      {"the Kelvin sign",
       [] {
         // The Kelvin sign takes three bytes and matches the one-byte "k", so the lengths differ
         // by two.
         return text_or_none(remapped_folder(trim_folder_list({{"D:\\\xE2\x84\xAA", R"(E:\K)"}}),
                                             R"(D:\k\x\y.mov)"));
       },
       R"(E:\K\x\y.mov)"},
      {"an empty table", [] { return text_or_none(remapped_folder({}, R"(D:\Footage\x.mov)")); },
       "none"},
      {"trimming keeps \"/\"",
       [] {
         // All three trailing backslashes go, while "D:/F/" keeps its slash. That leaves it at
         // five bytes against four for "D:\F", so it comes first although it was given second.
         const RemapTable table = trim_folder_list({{"D:\\F\\\\\\", "E:\\G\\"}, {"D:/F/", "x"}});
         return table.folders[0].from + " " + table.folders[0].to + " " + table.folders[1].from +
                " " + table.folders[1].to + " " + std::to_string(table.files.size());
       },
       R"(D:/F/ x D:\F E:\G 0)"},

      // Settings.
      {"a settings blob's layout",
       [] {
         // The size of the compressed frame is up to zstd, so the fixed parts are compared as
         // bytes and the two lengths against the blob's size.
         auto blob = encode_setup_blob(bytes("08 01"));
         if (!blob) return shown(blob);
         const std::string& b = *blob;
         // The start fills bytes 0 to 30, then come the outer length at 31, the version at 35, the
         // inner length at 39, the flag at 43 and the frame. Each length counts from the byte
         // after itself, so 35 and 43 are added to reach the end.
         return hex(b.substr(0, 31)) + " | " + hex(b.substr(35, 4)) + " | " + hex(b.substr(43, 5)) +
                " | " + std::to_string(read_be32(b, 31) + 35 == b.size()) +
                std::to_string(read_be32(b, 39) + 43 == b.size());
       },
       hex(k_setup_start) + " | 00 00 00 01 | 81 28 B5 2F FD | 11"},
      {"settings read back",
       [] { return shown(decode_setup_blob(*encode_setup_blob(bytes("08 01")))); }, "08 01"},
      {"settings with byte 43 changed",
       [] {
         // Byte 43 is the flag. The value 80 marks a plain payload in a media record but is
         // refused in settings.
         std::string blob = *encode_setup_blob(bytes("08 01"));
         blob[43] = '\x80';
         return shown(decode_setup_blob(blob));
       },
       "error: the project settings have an unknown layout"},
      {"settings with another preamble",
       [] {
         // Byte 13 lies within the 31 fixed bytes; changing it alone is enough for a refusal.
         std::string blob = *encode_setup_blob(bytes("08 01"));
         blob[13] = 'T';
         return shown(decode_setup_blob(blob));
       },
       "error: the project settings have an unknown layout"},
      {"settings one byte longer than their lengths say",
       [] { return shown(decode_setup_blob(*encode_setup_blob(bytes("08 01")) + '\0')); },
       "error: the project settings have an unknown layout"},
      {"settings too short for a frame",
       [] {
         // The two lengths, 9 and 1, are right for a blob that ends at its flag, so the absent
         // frame is the only thing to refuse.
         return shown(
             decode_setup_blob(k_setup_start + bytes("00 00 00 09 00 00 00 01 00 00 00 01 81")));
       },
       "error: the project settings have an unknown layout"},
      {"the working-folder record", [] { return shown(decode_working_folders(bytes(k_settings))); },
       "AA 02 04 43 3A 5C 41 B2 02 01 78 E2 07 04 43 3A 5C 42"},
      {"working folders unchanged, and field 38 ignored",
       [] {
         // A folder given the text it already has doesn't count as rewritten. Field 38 gets a new
         // text here but is no working folder, so the count is 0 and the bytes stay the same.
         return shown(rewrite_working_folders(
             bytes(k_settings), {{37, R"(C:\A)"}, {38, "changed"}, {124, R"(C:\B)"}}));
       },
       "0 | " + hex(bytes(k_settings))},
      {"one working folder replaced, a missing one not added",
       [] {
         // The new folder is two bytes longer, 6 against 4, and three lengths must grow with it:
         // the field's own, the count in the record's header, from 12 to 14, and the length of
         // field 36, from 1A to 1C.
         return shown(rewrite_working_folders(bytes(k_settings), {{37, R"(D:\New)"}, {40, "Q"}}));
       },
       "1 | 08 01 A2 02 1C 00 00 00 02 00 00 00 14 AA 02 06 44 3A 5C 4E 65 77 B2 02 01 78 E2 07 04 "
       "43 3A 5C 42 10 05"},
      {"two folder records",
       [] {
         // Both records are well formed and empty, so the refusal is for there being two of them.
         return shown(decode_working_folders(
             bytes("A2 02 08 00 00 00 02 00 00 00 00 A2 02 08 00 00 00 02 00 00 00 00")));
       },
       "error: the project settings have an unknown layout (two folder records)"},
      {"no folder record, field 36 of another wire type not counted",
       [] { return shown(decode_working_folders(bytes("08 01 A0 02 05"))); },
       "error: the project settings have no working folders"},
      {"a folder record whose header miscounts",
       [] { return shown(decode_working_folders(bytes("A2 02 08 00 00 00 02 00 00 00 01"))); },
       "error: the project settings have an unknown layout (the working folders' header)"},
      {"a folder record shorter than its header",
       [] { return shown(decode_working_folders(bytes("A2 02 04 00 00 00 02"))); },
       "error: the project settings have an unknown layout (the working folders' header)"},
      {"a folder record of another kind",
       [] { return shown(decode_working_folders(bytes("A2 02 08 00 00 00 01 00 00 00 00"))); },
       "error: the project settings have an unknown layout (the working folders' header)"},

      // Markers.
      {"own names",
       [] {
         std::string out;
         // The first four pass. "Flag 7" and "Review 12" have one digit fewer than the "Flag 07"
         // and "Review 004" that pass; an added letter or space, another letter case, a doubled
         // space and an empty name fail too.
         for (const char* name : {"Flag 07", "Note 123", "Review 004", "Clip 99", "Flag 7",
                                  "Review 12", "Flag 07a", "flag 07", "Flag 07 ", "Note  12", ""}) {
           out += own_marker_name(name) ? '1' : '0';
         }
         return out;
       },
       "11110000000"},
      {"three markers",
       [] { return shown(decode_clip_markers(marker_blob(bytes(k_three_markers)))); },
       "300 own; -1; -300"},
      {"a name that isn't UTF-8",
       [] {
         // The name ends in FF, so it can't be an own name. The marker is still listed at frame 1,
         // from zigzag 02, and isn't an error.
         return shown(decode_clip_markers(marker_blob(bytes(
             "12 1D 12 1B 0A 02 08 02 12 15 00 00 00 02 00 00 00 0D 0A 0B 1A 00 1A 01 31 1A 04 46 "
             "6C 61 FF"))));
       },
       "1"},
      {"an empty marker list",
       [] {
         // The two lengths are left out because they depend on the frame's size, and the frame
         // begins at byte 46. No markers are written as 12 00, a list field of length zero, since
         // a payload without that field is refused.
         auto blob = encode_clip_markers({});
         if (!blob) return shown(blob);
         return hex(blob->substr(0, 33)) + " | " + hex(blob->substr(37, 4)) + " | " +
                shown(zstd_decompress_limited(blob->substr(46), 100)) + " | " +
                shown(decode_clip_markers(*blob));
       },
       hex(k_marker_start) + " | 00 00 27 11 | 12 00 | no markers"},
      {"a marker list beside another field",
       [] { return shown(decode_clip_markers(marker_blob(bytes("12 00 08 01")))); },
       "error: a clip's markers have an unknown layout"},
      {"no marker list", [] { return shown(decode_clip_markers(marker_blob(bytes("0A 00")))); },
       "error: a clip's markers have an unknown layout"},
      {"a list entry of another field",
       [] { return shown(decode_clip_markers(marker_blob(bytes("12 02 0A 00")))); },
       "error: a clip's markers have an unknown layout"},
      {"an empty marker record",
       [] { return shown(decode_clip_markers(marker_blob(bytes("12 02 12 00")))); },
       "error: a clip marker has an unknown layout"},
      {"a marker without a position",
       [] { return shown(decode_clip_markers(marker_blob(bytes("12 04 12 02 08 01")))); },
       "error: a clip marker has an unknown layout"},
      {"a position without a frame",
       [] { return shown(decode_clip_markers(marker_blob(bytes("12 06 12 04 0A 02 10 01")))); },
       "error: a clip marker has an unknown layout"},
      {"a marker without details",
       [] { return shown(decode_clip_markers(marker_blob(bytes("12 06 12 04 0A 02 08 00")))); },
       "error: a clip marker has an unknown layout"},
      {"details whose header miscounts",
       [] {
         // The lengths around the details are right. Only their header is wrong: it promises one
         // byte, and none follows.
         return shown(decode_clip_markers(
             marker_blob(bytes("12 10 12 0E 0A 02 08 00 12 08 00 00 00 02 00 00 00 01"))));
       },
       "error: a clip marker has an unknown layout"},
      {"details without an info record",
       [] {
         // The header's count is right this time, but 08 01 is field 1 as a varint, while the info
         // record is field 1 with a length, tag 0A.
         return shown(decode_clip_markers(
             marker_blob(bytes("12 12 12 10 0A 02 08 00 12 0A 00 00 00 02 00 00 00 02 08 01"))));
       },
       "error: a clip marker has an unknown layout"},
      {"a field error inside a marker comes through",
       [] { return shown(decode_clip_markers(marker_blob(bytes("12 06 12 04 0A 05 08 00")))); },
       "error: truncated field"},
      {"a marker blob of another version",
       [] {
         std::string blob = marker_blob(bytes("12 00"));
         // The version fills bytes 37 to 40, so this turns 00 00 27 11 into 00 00 27 12.
         blob[40] = '\x12';
         return shown(decode_clip_markers(blob));
       },
       "error: a clip's markers have an unknown layout"},
      {"a marker blob with byte 45 changed",
       [] {
         std::string blob = marker_blob(bytes("12 00"));
         // Byte 45 is the flag, as byte 43 is in settings.
         blob[45] = '\x80';
         return shown(decode_clip_markers(blob));
       },
       "error: a clip's markers have an unknown layout"},
      {"a marker blob shorter than 50 bytes",
       [] {
         return shown(decode_clip_markers(
             k_marker_start + bytes("00 00 00 0C 00 00 00 27 11 00 00 00 04 81 28 B5 2F")));
       },
       "error: a clip's markers have an unknown layout"},
  };
  // EXPECT lets the other rows run after one fails, and the name tells which one it was.
  for (const Case& c : cases) EXPECT_EQ(c.actual(), c.expected) << c.name;
}

// The plain record's length 14 is 20 in decimal: the flag and the 19 bytes of k_clip.
TEST(RecordBlobs, UnchangedRecordsWriteBackAsTheyWere) {
  // A plain media record comes back byte for byte; a compressed one comes back with its payload.
  const std::string plain = bytes("00 00 00 02 00 00 00 14 80") + bytes(k_clip);
  auto read = parse_media_record_header(plain);
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(hex(rewrite_media_record(read->flag, read->payload).value()), hex(plain));

  // The packed bytes aren't compared, as they depend on zstd. What must survive is the flag and
  // the unpacked payload.
  auto packed = rewrite_media_record(k_payload_zstd, bytes(k_clip));
  ASSERT_TRUE(packed) << packed.error().full_text();
  auto unpacked = parse_media_record_header(*packed);
  ASSERT_TRUE(unpacked) << unpacked.error().full_text();
  EXPECT_EQ(unpacked->flag, k_payload_zstd);
  EXPECT_EQ(hex(unpacked->payload), hex(bytes(k_clip)));

  // Markers re-encoded carry each record unchanged, so they read back as the same entries.
  auto markers = decode_clip_markers(marker_blob(bytes(k_three_markers)));
  ASSERT_TRUE(markers) << markers.error().full_text();
  ASSERT_EQ(markers->size(), 3u);
  // A record is the marker without the tag and length that the list puts before it.
  EXPECT_EQ(hex((*markers)[0].record), k_marker_flag07);
  auto again = decode_clip_markers(encode_clip_markers(*markers).value());
  ASSERT_TRUE(again) << again.error().full_text();
  // Must stop the test on a mismatch, because the loop indexes both lists by one size.
  ASSERT_EQ(again->size(), markers->size());
  for (std::size_t i = 0; i < markers->size(); ++i) {
    EXPECT_EQ((*again)[i].record, (*markers)[i].record);
    EXPECT_EQ((*again)[i].frame, (*markers)[i].frame);
    EXPECT_EQ((*again)[i].own, (*markers)[i].own);
  }
}

// The payload has all four accepted wire types around the folder. 09 and 0D are field 1 as well,
// but of eight and four fixed bytes, so neither may be taken for the folder.
TEST(RecordBlobs, ARemappedPayloadDiffersOnlyInItsFolder) {
  const std::string payload = bytes(
      "18 07 0A 08 44 3A 5C 43 6C 69 70 73 09 01 02 03 04 05 06 07 08 "
      "12 05 61 2E 6D 6F 76 0D 01 02 03 04");
  std::set<std::string> kept;
  auto moved = remap_media_record(payload, trim_folder_list({{R"(D:\Clips)", R"(E:\M)"}}), kept);
  ASSERT_TRUE(moved) << moved.error().full_text();
  // The result has two layers: an error, or an optional that is empty when nothing changes. Both
  // are checked before the payload is read.
  ASSERT_TRUE(moved->has_value());
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(media_record_other_fields(payload).value(), media_record_other_fields(**moved).value());
  EXPECT_EQ(media_record_path(**moved)->folder, std::optional<std::string>(R"(E:\M)"));
}

// A zstd frame of `size` bytes of zeros made of RLE blocks of 128 KiB: a few bytes that expand to
// any size, with no content size declared.
std::string zero_bomb(std::uint64_t size) {
  constexpr std::uint32_t k_block = 128 * 1024;
  // In the zstd format the window byte's upper five bits are an exponent added to 10: 38 gives 7,
  // so 2^17 bytes, which is 128 KiB.
  std::string frame = bytes("28 B5 2F FD 00 38");  // no content size, a 128 KiB window
  while (size > 0) {
    // The last block takes what remains, so the size needn't be a multiple of 128 KiB. It must be
    // above zero, though, or the frame would have no last block.
    const auto block = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, k_block));
    size -= block;
    // Bit 0 marks the last block, bits 1 and 2 hold the type, 1 for RLE, and the size starts at
    // bit 3. The size has already been reduced, so zero means that this is the last block. A full
    // block gives 0x100002, written low byte first as 02 00 10.
    const std::uint32_t header = (block << 3) | (1u << 1) | (size == 0 ? 1u : 0u);
    frame += static_cast<char>(header & 0xFF);
    frame += static_cast<char>((header >> 8) & 0xFF);
    frame += static_cast<char>((header >> 16) & 0xFF);
    // An RLE block carries just the one byte that is to be repeated.
    frame += '\0';
  }
  return frame;
}

// Unlike blob_around, this has one length and no version. The length counts the flag and the
// frame, hence the plus 1.
std::string compressed_record(std::string_view frame) {
  std::string record = bytes("00 00 00 02");
  append_be32(static_cast<std::uint32_t>(frame.size() + 1), record);
  record += '\x81';
  record += frame;
  return record;
}

// The limit itself is allowed, and one byte more is refused. Both are tried first with frames from
// the compressor, then with frames built by hand.
TEST(RecordBlobs, DecompressionStopsAtSixteenMebibytes) {
  auto at_limit =
      parse_media_record_header(compressed_record(zstd_of(std::string(k_blob_limit, '\0'))));
  ASSERT_TRUE(at_limit) << at_limit.error().full_text();
  // The size is written out here, so a change to k_blob_limit makes this line fail.
  EXPECT_EQ(at_limit->payload.size(), 16u * 1024 * 1024);

  auto over =
      parse_media_record_header(compressed_record(zstd_of(std::string(k_blob_limit + 1, '\0'))));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().full_text(), "a compressed record is too large");

  // The same limit holds for a frame that declares no size, at the limit and far past it.
  auto exact = zstd_decompress_limited(zero_bomb(k_blob_limit), k_blob_limit);
  ASSERT_TRUE(exact) << exact.error().full_text();
  EXPECT_EQ(exact->size(), k_blob_limit);
  // 2^32 zeros need 32,768 blocks of four bytes, and with the six bytes in front the frame has
  // 131,078. The size is also one that a 32-bit counter would wrap to zero.
  const std::string bomb = zero_bomb(std::uint64_t{1} << 32);
  ASSERT_LT(bomb.size(), 200'000u);
  const std::string too_large = "error: a compressed record is too large";
  // All three decoders are tried, because each unwraps its own layout before it decompresses, and
  // the limit has to hold on each path.
  EXPECT_EQ(shown(parse_media_record_header(compressed_record(bomb))), too_large);
  EXPECT_EQ(shown(decode_setup_blob(blob_around(k_setup_start, "00 00 00 01", bomb))), too_large);
  EXPECT_EQ(shown(decode_clip_markers(blob_around(k_marker_start, "00 00 27 11", bomb))),
            too_large);
}

}  // namespace
}  // namespace montaro::resolve::blobs_test
