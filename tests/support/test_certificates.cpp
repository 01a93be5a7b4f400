/*
 * Builds two certificate authorities and two leaf certificates by running the openssl program
 * through the shell, each step leaving its files in one folder for the next. The leaves are signed
 * with ca.pem and ca.key, so that authority has to be made before them.
 */
#include "tests/support/test_certificates.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace montaro::test {

namespace fs = std::filesystem;

namespace {

// The quotes keep spaces in a folder's path from splitting it into several shell arguments.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

void openssl(const std::string& arguments) {
  const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
}

void make_ca(const fs::path& folder, const std::string& name) {
  // `-nodes` leaves the key without a passphrase, so nothing stops to ask for one.
  openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=" + name + "'" +
          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign" +
          " -keyout " + quoted(folder / (name + ".key")) + " -out " + quoted(folder / (name + ".pem")));
}

void make_leaf(const fs::path& folder, const std::string& name, const std::string& alt_names) {
  // The signing step takes the alternative names from this file through `-extfile`; the request
  // itself carries just the subject.
  const fs::path extensions = folder / (name + ".ext");
  std::ofstream(extensions) << "subjectAltName=" << alt_names << "\n";
  openssl("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" + name + "' -keyout " +
          quoted(folder / (name + ".key")) + " -out " + quoted(folder / (name + ".csr")));
  // The serial is derived from the name and lies between 2 and 100001.
  openssl("x509 -req -days 2 -set_serial " + std::to_string(std::hash<std::string>{}(name) % 100000 + 2) +
          " -in " + quoted(folder / (name + ".csr")) + " -CA " + quoted(folder / "ca.pem") + " -CAkey " +
          quoted(folder / "ca.key") + " -extfile " + quoted(extensions) + " -out " + quoted(folder / (name + ".pem")));
}

}  // namespace

TestCertificates make_test_certificates(const fs::path& folder) {
  fs::create_directories(folder);
  make_ca(folder, "ca");
  make_ca(folder, "other-ca");
  make_leaf(folder, "this-pc", "IP:127.0.0.1,DNS:localhost");
  make_leaf(folder, "elsewhere", "DNS:relay.example");
  return {folder / "ca.pem",      folder / "other-ca.pem",  folder / "this-pc.pem",
          folder / "this-pc.key", folder / "elsewhere.pem", folder / "elsewhere.key"};
}

}  // namespace montaro::test
