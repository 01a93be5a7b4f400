#include "app/storage/doc_bounds.hpp"

#include "app/storage/storage_doc_error.hpp"

namespace montaro::storage {

base::Status check_doc_bounds(std::string_view body) {
  const auto too_large = [] {
    return base::fail(base::Error("document too large", StorageDocError::too_large));
  };
  if (body.size() > k_max_doc_bytes) return too_large();
  // Every value but the first opens a container or follows a comma, so counting those outside
  // strings bounds the values from above, whether or not the text is valid JSON.
  std::size_t values = 1;
  bool in_string = false;
  bool escaped = false;
  for (const char c : body) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{' || c == ',') {
      if (++values > k_max_doc_values) return too_large();
    }
  }
  return {};
}

}  // namespace montaro::storage
