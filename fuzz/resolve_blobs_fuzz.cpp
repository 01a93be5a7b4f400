// Resolve's record blobs as a project from another PC carries them: the field walk, media records
// (bytes and hex), the settings and their working folders, and a clip's markers. A record that
// reads writes back as it was; a rewrite changes only what it was asked to.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/resolve/clip_markers.hpp"
#include "app/resolve/media_record.hpp"
#include "app/resolve/record_fields.hpp"
#include "app/resolve/remap_table.hpp"
#include "app/resolve/setup_blob.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace montaro::resolve;

void check_field_walk(std::string_view input) {
  auto fields = read_record_field(input);
  if (!fields) return;
  std::string joined;
  for (const FieldEntry& field : *fields) {
    FUZZ_CHECK(field.wire_type == 0 || field.wire_type == 1 || field.wire_type == 2 ||
               field.wire_type == 5);
    FUZZ_CHECK(field.raw.ends_with(field.value));
    joined += field.raw;
  }
  FUZZ_CHECK(joined == input);
}

const RemapTable& table() {
  static const RemapTable remap = [] {
    RemapTable t = trim_folder_list({{"D:\\Footage", "E:\\Here\\Footage"}, {"A", "B"}, {"/", "x"}});
    t.files["d:\\clips\\a.mov"] = "F:\\b.mov";
    return t;
  }();
  return remap;
}

// A payload remapped keeps every field but its folders, byte for byte.
void check_remap(std::string_view payload) {
  std::set<std::string> kept;
  auto moved = remap_media_record(payload, table(), kept);
  if (!moved || !*moved) return;
  FUZZ_CHECK(kept.empty());
  auto before = media_record_other_fields(payload);
  auto after = media_record_other_fields(**moved);
  FUZZ_CHECK(before.ok() && after.ok());
  FUZZ_CHECK(*before == *after);
}

void check_media_record(std::string_view input) {
  (void)media_record_path(input);
  check_remap(input);
  if (auto record = decode_hex_media_record(input)) check_remap(record->payload);
  auto record = parse_media_record_header(input);
  if (!record) return;
  FUZZ_CHECK(record->flag == k_payload_plain || record->flag == k_payload_zstd);
  (void)media_record_path(record->payload);
  check_remap(record->payload);
  if (record->flag == k_payload_plain) {
    auto again = rewrite_media_record(record->flag, record->payload);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == input);
  }
}

// Rewritten with no texts, or with the ones it holds, the working-folder record stays as it was.
void check_working_folders(std::string_view payload) {
  auto record = decode_working_folders(payload);
  if (!record) return;
  auto fields = read_record_field(*record);
  // Each text the record holds once; a number that repeats can't equal all its texts at once.
  std::map<std::uint64_t, std::string> same;
  std::set<std::uint64_t> repeated;
  if (fields) {
    for (const FieldEntry& field : *fields) {
      if (field.wire_type != static_cast<std::uint8_t>(WireType::length_delimited)) continue;
      if (!same.emplace(field.number, field.value).second) repeated.insert(field.number);
    }
  }
  for (std::uint64_t number : repeated) same.erase(number);
  for (const auto& folders : {std::map<std::uint64_t, std::string>(), same}) {
    auto rewritten = rewrite_working_folders(payload, folders);
    FUZZ_CHECK(rewritten.ok() == fields.ok());
    if (!rewritten) continue;
    FUZZ_CHECK(rewritten->folders_rewritten == 0);
    auto again = decode_working_folders(rewritten->payload);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *record);
  }

  auto moved = rewrite_working_folders(payload, {{37, "C:\\New"}, {124, ""}, {38, "x"}});
  FUZZ_CHECK(moved.ok() == fields.ok());
  if (moved) FUZZ_CHECK(decode_working_folders(moved->payload).ok());
}

void check_settings(std::string_view input) {
  check_working_folders(input);
  auto payload = decode_setup_blob(input);
  if (!payload) return;
  check_working_folders(*payload);
  auto blob = encode_setup_blob(*payload);
  FUZZ_CHECK(blob.ok());
  auto again = decode_setup_blob(*blob);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *payload);
}

void check_markers(std::string_view input) {
  auto markers = decode_clip_markers(input);
  if (!markers) return;
  auto blob = encode_clip_markers(*markers);
  FUZZ_CHECK(blob.ok());
  auto again = decode_clip_markers(*blob);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->size() == markers->size());
  for (std::size_t i = 0; i < markers->size(); ++i) {
    FUZZ_CHECK((*again)[i].record == (*markers)[i].record);
    FUZZ_CHECK((*again)[i].frame == (*markers)[i].frame);
    FUZZ_CHECK((*again)[i].own == (*markers)[i].own);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_field_walk(input);
  (void)first_field_value(input);
  check_media_record(input);
  check_settings(input);
  check_markers(input);
  (void)remapped_folder(table(), input);
  return 0;
}
