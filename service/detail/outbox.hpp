#pragma once
// Where the stand-in "e-mails" its codes: a console line and a line appended to the outbox file.

#include <filesystem>
#include <ostream>
#include <string>

namespace montaro::service::detail {

class Outbox {
 public:
  Outbox(std::filesystem::path file, std::ostream* console)
      : file_(std::move(file)), console_(console) {}
  // The address has been checked to hold no line breaks or control characters.
  void send_code(const std::string& email, const std::string& code);

 private:
  std::filesystem::path file_;
  std::ostream* console_;
};

}  // namespace montaro::service::detail
