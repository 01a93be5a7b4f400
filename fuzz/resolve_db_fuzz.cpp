// A Resolve project database from another PC: any bytes, opened as the file would be, then the
// summary and the working folders read from it. Neither may crash, hang or grow without bound.

#include <cstddef>
#include <cstdint>

#include "app/resolve/project_db.hpp"
#include "sqlite/db.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  auto db = sqlite::Db::deserialize(
      {data, size}, {.busy_timeout_ms = 0, .hostile_length_limit = resolve::k_project_value_limit});
  if (!db) return 0;
  (void)resolve::project_summary(*db);
  (void)resolve::project_working_folders(*db);
  return 0;
}
