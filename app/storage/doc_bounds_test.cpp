/*
 * Feeds check_doc_bounds bodies built to lie right at or just past its limits on values and
 * length, and checks the verdict and the error code.
 */
#include "app/storage/doc_bounds.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/storage/storage_doc_error.hpp"

namespace montaro::storage {
namespace {

// A list of `n` values: n - 1 commas and one bracket, so exactly n + 1 values counted.
std::string list_of(std::size_t n) {
  std::string body = "[";
  for (std::size_t i = 0; i < n; ++i) body += i ? ",0" : "0";
  return body + "]";
}

TEST(DocBounds, CountsValuesOutsideStringsOnly) {
  // The two escape cases differ in one backslash. With the quote escaped, the commas stay inside
  // the string and the count ends at 2; with the backslash escaped, the string closes and the
  // 600,000 commas push the count past the bound.
  struct Case {
    const char* what;
    std::string body;
    bool within;
  } cases[] = {
      {"empty", "", true},
      {"at the bound", list_of(k_max_doc_values - 1), true},
      {"one value more", list_of(k_max_doc_values), false},
      {"commas and brackets inside a string",
       "[\"" + std::string(k_max_doc_values + 5, ',') + "[{\"]", true},
      {"an escaped quote keeps the string open",
       "[\"\\\"" + std::string(k_max_doc_values + 5, ',') + "\"]", true},
      {"an escaped backslash closes it", "[\"\\\\\"" + std::string(k_max_doc_values, ',') + "]",
       false},
      {"open brackets count as well", std::string(k_max_doc_values, '['), false},
      {"nothing but commas, not JSON at all", std::string(k_max_doc_values, ','), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto st = check_doc_bounds(c.body);
    EXPECT_EQ(static_cast<bool>(st), c.within);
    if (!st) {
      EXPECT_EQ(st.error().code(), StorageDocError::too_large);
    }
  }
}

TEST(DocBounds, RefusesALongBodyUnread) {
  // With its two quotes the body is exactly k_max_doc_bytes long and counts as one value, so the
  // space added below can fail on length alone.
  std::string body = "\"" + std::string(k_max_doc_bytes - 2, 'a') + "\"";
  EXPECT_TRUE(check_doc_bounds(body));
  body += ' ';
  EXPECT_EQ(check_doc_bounds(body).error().code(), StorageDocError::too_large);
}

}  // namespace
}  // namespace montaro::storage
