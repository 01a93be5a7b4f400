// montaro-transcribe and montaro-transcribe-cpu: one media file's speech as JSON lines.

#include "transcribe/entry.hpp"
#include "transcribe/whisper_speech.hpp"

int main(int argc, char** argv) {
  montaro::transcribe::Arguments arguments(argv, argv + argc);
  return montaro::transcribe::run_entry(arguments, montaro::transcribe::whisper_backend());
}
