/*
 * Runs parse_port over a table of texts, each with its port or nullopt for a refusal.
 */
#include "base/port.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace montaro::base {
namespace {

struct PortCase {
  std::string text;
  std::optional<std::uint16_t> port;
};

class ParsePort : public ::testing::TestWithParam<PortCase> {};

TEST_P(ParsePort, ReadsOrRefuses) { EXPECT_EQ(parse_port(GetParam().text), GetParam().port) << GetParam().text; }

// "00080" fits the five-character limit and "000080" doesn't, though both spell 80. 4294967297 is
// 2^32 + 1, which would wrap to 1 in 32 bits without the length check.
const PortCase k_port_cases[] = {
    {"0", 0},
    {"1", 1},
    {"443", 443},
    {"65535", 65535},
    {"00080", 80},
    {"65536", std::nullopt},
    {"99999", std::nullopt},
    {"000080", std::nullopt},
    {"4294967297", std::nullopt},
    {"", std::nullopt},
    {"+80", std::nullopt},
    {"-1", std::nullopt},
    {" 80", std::nullopt},
    {"80 ", std::nullopt},
    {"8o", std::nullopt},
    {"0x50", std::nullopt},
    {std::string("8\0", 2), std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Cases, ParsePort, ::testing::ValuesIn(k_port_cases));

}  // namespace
}  // namespace montaro::base
