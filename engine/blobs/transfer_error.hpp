#pragma once
// How failures of the peer-to-peer layer read: a refusal by the sharing PC becomes "refused by
// the sender", everything else keeps its full text behind a short context. Download failures
// carry a TransferError code that survives added context.

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::engine::blobs {

// How a download from another PC ended; set by the peer layer from the close or reset code.
enum class TransferError {
  cancelled = 1,  // its stop flag was set
  unreachable,    // no connection to the sharing PC could be made
  not_allowed,    // the sharing PC refused: a reset or close with the permission code
  interrupted,    // the transfer failed otherwise
  verify_failed,  // a received file did not match the sender's manifest
  no_space,       // the drive that receives the files is full (or the user's quota is used up)
  kept_out,       // nothing differed, but a link or a file in the destination kept files out
  no_right,       // the sharing PC refused because the person may not download it there
};

const base::ErrorDomain& transfer_domain();
inline std::error_code make_error_code(TransferError e) {
  return {static_cast<int>(e), transfer_domain()};
}

// "<context>: refused by the sender" (not_allowed) when the sharing PC refused, "<context>: refused
// by the sender: no right" (no_right) when it said the person may not download it, else
// "<context>: <full text>" (interrupted).
base::Error describe_transfer_error(std::string_view context, const base::Error& error);

// "connect: refused by the sender" (not_allowed) or "connect failed: <full text>" (unreachable).
base::Error describe_connect_error(const base::Error& error);
template <class T>
base::Result<T> describe_connect_error(base::Result<T> result) {
  if (result) return result;
  return base::fail(describe_connect_error(result.error()));
}

// "that is not a valid ticket", the parser's reason as its cause.
base::Error invalid_ticket_error(std::string reason);
// "device id <id>: <reason>".
base::Error device_id_error(std::string_view id, std::string_view reason);
// "pull cancelled".
base::Error cancelled_error();
// `text` (verify_failed), naming no file.
base::Error verify_failed_error(std::string text);
// "SHA-256 check failed: <n> differ (<the first five>), <m> missing" (verify_failed), about the
// differing files it lists.
base::Error verify_failed_error(const std::vector<std::string>& mismatched, std::size_t missing);
// `what` (the failure as it happened, its text kept as the cause) because the drive is full.
base::Error no_space_error(std::string what);
// Whether a system error code says the drive or the quota is full (ENOSPC, EDQUOT).
bool is_out_of_space(const std::error_code& code);

// The numbers failures give in their text as "(os error N)", in the numbering of the system that
// wrote them: a Windows code, or an errno value of this system's where no Windows code it is
// tested against has that number.
const std::error_category& reported_os_category();
// The error's own code when it is a reported_os_category one, else the N of the first "os error N"
// in its text as such a code; none when the text holds no such number (or one too large for a
// system's code).
std::error_code reported_os_code(const base::Error& error);

}  // namespace montaro::engine::blobs

template <>
struct std::is_error_code_enum<montaro::engine::blobs::TransferError> : std::true_type {};
