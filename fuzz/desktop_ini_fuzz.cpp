// A desktop.ini from a Windows peer's folder, any bytes: the text read is well-formed UTF-8, and
// the file is ours exactly when that text holds our section.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/assets/explorer/desktop_ini.hpp"
#include "base/utf8.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::assets::explorer;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = read_desktop_ini_text(bytes);
  FUZZ_CHECK(montaro::base::valid_utf8(text));
  const bool ours = text.find(k_own_section) != std::string::npos;
  FUZZ_CHECK(is_marked_desktop_ini("desktop.ini", bytes) == ours);
  FUZZ_CHECK(is_marked_desktop_ini("DESKTOP.INI", bytes) == ours);
  FUZZ_CHECK(!is_marked_desktop_ini("desktop.ini.bak", bytes));
  if (montaro::base::valid_utf8(bytes) && !bytes.starts_with("\xff\xfe")) FUZZ_CHECK(text == bytes);
  return 0;
}
