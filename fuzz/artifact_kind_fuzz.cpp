// A catalog path as another PC wrote it, classified as an artifact: any bytes give a known kind,
// only the three installable kinds have a target, letter case of ASCII never changes the kind, and
// the installed name is the path's last "/"-free tail.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/assets/artifacts/artifact_kinds.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace montaro::assets::artifacts;

constexpr std::string_view k_kinds[] = {"template", "macro", "lut",   "project", "bin", "grade",
                                        "font",     "preset", "code", "media",   "other"};

bool known(std::string_view type_id) {
  for (std::string_view kind : k_kinds)
    if (kind == type_id) return true;
  return false;
}

bool installable(std::string_view type_id) {
  return type_id == "template" || type_id == "macro" || type_id == "lut";
}

bool ascii_only(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const ArtifactType type = artifact_type(path);
  FUZZ_CHECK(known(type.type_id));
  FUZZ_CHECK(!type.type_label.empty());
  FUZZ_CHECK(type.target.has_value() == installable(type.type_id));
  FUZZ_CHECK(!manual_hint(type.type_id).empty());
  if (type.target) {
    FUZZ_CHECK(!target_label(*type.target).empty());
    FUZZ_CHECK(!target_hint(*type.target).empty());
  }
  if (ascii_only(path)) FUZZ_CHECK(artifact_type(ascii_upper(path)) == type);

  const std::string_view name = installed_name(path);
  FUZZ_CHECK(name.find('/') == std::string_view::npos);
  FUZZ_CHECK(path.ends_with(name));
  FUZZ_CHECK(name.size() == path.size() || path[path.size() - name.size() - 1] == '/');
  return 0;
}
