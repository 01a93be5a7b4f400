#pragma once
// A certificate authority of the test's own and certificates it signed, made by the openssl
// program into the test's folder at run time: no key is ever kept in the repository.

#include <filesystem>

namespace montaro::test {

struct TestCertificates {
  std::filesystem::path ca;        // the CA's certificate (PEM)
  std::filesystem::path other_ca;  // a CA that signed none of these
  // For 127.0.0.1 and localhost, signed by `ca`.
  std::filesystem::path cert;
  std::filesystem::path key;
  // For relay.example only, signed by `ca`: right chain, wrong name for this PC.
  std::filesystem::path elsewhere_cert;
  std::filesystem::path elsewhere_key;
};

// Throws when the openssl program fails.
TestCertificates make_test_certificates(const std::filesystem::path& folder);

}  // namespace montaro::test
