/*
 * Checks how errors become text and how codes and names travel with them. The text tests go
 * through error_text, so they cover the joining and the redaction together. A small sample domain,
 * set up the way a real one is, supplies codes for the tests after it.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::base {
namespace {

TEST(ErrorText, IsTheMessageAlone) { EXPECT_EQ(error_text(Error("bad key file")), "bad key file"); }

TEST(ErrorText, JoinsMessageAndCausesInOrder) {
  Error error = Error("read failed").caused_by("disk gone").caused_by("device removed");
  // Called on a named error, this picks the overload that changes it in place; the text still
  // lands ahead of the causes added earlier.
  error.context("could not open the project");
  EXPECT_EQ(error_text(error),
            "could not open the project: read failed: disk gone: device removed");
}

TEST(ErrorText, RedactsAddressesInMessageAndCauses) {
  Error error = Error("connect to 192.168.1.20:443 failed").caused_by("no route to [fe80::1%3]:80");
  EXPECT_EQ(error_text(error), "connect to [address] failed: no route to [address]");
}

TEST(ErrorText, AnAddressSplitAcrossTheJoinIsStillOneText) {
  // The join comes first and redaction runs over the joined text.
  Error error = Error("localhost").caused_by("8080");
  // The joined text is "localhost: 8080". The rule takes "localhost:" and the digits right after
  // it, none here because of the space, so the number stays. Redacted apart, neither piece would
  // match.
  EXPECT_EQ(error_text(error), "[address] 8080");
}

enum class SampleError { first = 1, second };

const ErrorDomain& sample_domain() {
  // Error categories compare by address and a code keeps only a pointer to its category, so one
  // static instance must serve all the codes.
  static const ErrorDomain domain("sample", {"first", "second"});
  return domain;
}

// Found by argument-dependent lookup when a SampleError is converted to std::error_code, so it
// must sit in the enum's namespace.
std::error_code make_error_code(SampleError e) { return {static_cast<int>(e), sample_domain()}; }

}  // namespace
}  // namespace montaro::base

// This has to stand outside montaro::base and before the first conversion of a SampleError, so the
// namespaces close above and reopen below.
template <>
struct std::is_error_code_enum<montaro::base::SampleError> : std::true_type {};

namespace montaro::base {
namespace {

TEST(ErrorText, CarriesNoCodeName) {
  EXPECT_EQ(error_text(Error("You were signed out.", SampleError::first)), "You were signed out.");
  EXPECT_EQ(error_text(Error("", SampleError::second)), "");
}

TEST(ErrorCode, SurvivesContextAndCausesAndIsEmptyWhenUnset) {
  Error error("read failed", SampleError::second);
  error.context("could not open the project");
  Error caused = std::move(error).caused_by("disk gone");
  EXPECT_EQ(caused.code(), SampleError::second);
  EXPECT_NE(caused.code(), SampleError::first);
  EXPECT_FALSE(Error("read failed").code());
}

TEST(ErrorNames, SurviveContextAndCausesAndStayOutOfTheText) {
  Error error = Error("2 differ", SampleError::first).about({"a.mov", "Day 1/b, c), d.wav"});
  error.context("the check failed");
  Error caused = std::move(error).caused_by("a link was in the way");
  // The comma and bracket inside the second name show that names are kept as separate elements,
  // not as joined text.
  EXPECT_EQ(caused.names(), (std::vector<std::string>{"a.mov", "Day 1/b, c), d.wav"}));
  EXPECT_EQ(error_text(caused), "the check failed: 2 differ: a link was in the way");
  EXPECT_TRUE(Error("read failed").names().empty());
}

TEST(ErrorCode, NamesAreDomainDotValueAndOnlyOurs) {
  struct Case {
    std::error_code code;
    std::string name;
  } cases[] = {
      {SampleError::first, "sample.first"},
      {SampleError::second, "sample.second"},
      {std::error_code(3, sample_domain()), ""},  // no such value
      {std::error_code(), ""},
      {errno_code(ENOENT), ""},  // errno has no page name
  };
  // Value 3 lies past the two names of the sample domain, so its lookup ends in an empty name.
  for (const Case& c : cases) EXPECT_EQ(code_name(c.code), c.name) << c.code;
  EXPECT_EQ(sample_domain().message(2), "second");
}

TEST(ErrorCode, ErrnoIsTestedAsTheStandardConditions) {
  const Error gone("open failed", errno_code(ENOENT));
  // Comparing with std::errc goes through the category's mapping to a portable condition, not
  // through the raw number.
  EXPECT_EQ(gone.code(), std::errc::no_such_file_or_directory);
  EXPECT_NE(gone.code(), std::errc::file_exists);
}

TEST(OsErrorText, TheSystemsWordsAndTheNumber) {
  // The words come from strerror, so these expectations hold where the C library uses this wording
  // and numbering.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace montaro::base
