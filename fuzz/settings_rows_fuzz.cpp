// This PC's settings rows of check-out, which a changed or damaged database can hold in any form:
// the "rlib:" rows (key and record) and the "returning:" rows (key and value). Each reads as
// nothing or as something that writes back to the same reading. The first byte picks the row.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/checkout/local_record.hpp"
#include "app/checkout/versions/returning_row.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::checkout;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto key = parse_local_state_key(text)) {
        FUZZ_CHECK(parse_local_state_key(local_state_key(key->first, key->second)) == key);
      }
      break;
    case 1:
      if (auto local = parse_local_state(text)) {
        FUZZ_CHECK(parse_local_state(write_local_text(*local)) == local);
      }
      break;
    case 2:
      if (auto key = parse_returning_key(text)) {
        FUZZ_CHECK(parse_returning_key(returning_key(key->first, key->second)) == key);
      }
      break;
    default:
      if (auto record = parse_returning(text)) {
        auto again = parse_returning(returning_value(record->digest, record->file_name));
        FUZZ_CHECK(again && again->file_name == record->file_name);
      }
      break;
  }
  return 0;
}
