#pragma once
// Why the sound-track extractor gave up, as a code beside its short text. Every one of them sends
// the clip to the encoder, which copies the tracks instead; the codes tell a refused clip from a
// failing disk for whoever wants to say so.

#include <system_error>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::media {

enum class Mp4Error {
  refused = 1,     // the clip's boxes are not ones the extractor copies (damaged, hostile, other codec)
  source,          // the clip couldn't be opened or read
  output,          // a track file couldn't be created, written, sized or flushed
  reader_stopped,  // a reader thread ended abnormally
};

const base::ErrorDomain& mp4_domain();
inline std::error_code make_error_code(Mp4Error e) { return {static_cast<int>(e), mp4_domain()}; }

// A refusal with its short text.
inline base::Error mp4_refusal(std::string text) { return base::Error(std::move(text), make_error_code(Mp4Error::refused)); }

}  // namespace montaro::media

template <>
struct std::is_error_code_enum<montaro::media::Mp4Error> : std::true_type {};
