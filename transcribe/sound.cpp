/*
 * Opens a media file with FFmpeg and hands out its first audio stream as float samples on demand.
 * open_sound finds the stream, opens its decoder and gives the finished Decoder to a SoundReader.
 * read_samples then moves packets from the demuxer to the decoder, and decoded frames through the
 * resampler into buffer_, until enough samples wait. take_samples cuts from the front of that
 * buffer and put_back_samples returns samples to it. Once ended_ is set nothing more is decoded,
 * but buffered samples can still be taken.
 */
#include "transcribe/sound.hpp"

#include <cstdio>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "transcribe/text.hpp"
#include "transcribe/texts.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace montaro::transcribe {

struct SoundReader::Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  bool input_done = false;  // the decoder was told the file has ended

  // open_sound can give up at any stage, so some of these pointers may still be null; the FFmpeg
  // free functions accept that.
  ~Decoder() {
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  base::Status convert(const AVFrame* input, std::vector<float>& out);
  base::Status drain_resampler(std::vector<float>& out);
};

namespace {

std::string replace_placeholder(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  const auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

base::Error platform_error(int status) { return base::Error(decoder_error_text(status)); }

base::Error with_cause(std::string message, int status) {
  return base::Error(std::move(message)).caused_by(decoder_error_text(status));
}

}  // namespace

// A failed FFmpeg status is negative, and the cast shows its 32-bit pattern: AVERROR(ENOMEM),
// which is -12, gives 0xFFFFFFF4. Those ten characters and the terminator fit in code.
std::string decoder_error_text(int status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(status, text, sizeof text) < 0) return code;
  const std::string_view described = base::trim_white_space_end(text);
  if (described.empty()) return code;
  return std::string(described) + " (" + code + ")";
}

base::Error codec_missing_error(int status) {
  return with_cause(std::string(texts::codec_missing), status);
}

base::Error no_sound_error() { return base::Error("this clip has no sound"); }

base::Status SoundReader::Decoder::convert(const AVFrame* input, std::vector<float>& out) {
  // The resampler is built from the first decoded frame, since the format, rate and layout are
  // read from it. input must not be null at this point, which drain_resampler ensures by returning
  // early when there is no resampler.
  if (!resampler) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    AVChannelLayout in_layout{};
    // Without a usable layout the channel count alone picks a default one, and a count of 0 is
    // treated as 1, which is mono.
    if (input->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || input->ch_layout.nb_channels == 0) {
      av_channel_layout_default(&in_layout, std::max(input->ch_layout.nb_channels, 1));
    } else if (const int r = av_channel_layout_copy(&in_layout, &input->ch_layout); r < 0) {
      return base::fail(platform_error(r));
    }
    const int r = swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, 16000, &in_layout,
                                      static_cast<AVSampleFormat>(input->format),
                                      input->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    if (r < 0) return base::fail(codec_missing_error(r));
    if (const int s = swr_init(resampler); s < 0) return base::fail(codec_missing_error(s));
  }
  // This is an upper bound that includes what the resampler already holds. 1024 samples at 48 kHz,
  // for example, become about 341 at 16 kHz; the list is grown to the bound and then cut back to
  // what was made.
  const int room = swr_get_out_samples(resampler, input ? input->nb_samples : 0);
  if (room <= 0) return {};
  const std::size_t before = out.size();
  out.resize(before + static_cast<std::size_t>(room));
  auto* target = reinterpret_cast<std::uint8_t*>(out.data() + before);
  const int made =
      swr_convert(resampler, &target, room,
                  input ? const_cast<const std::uint8_t**>(input->extended_data) : nullptr,
                  input ? input->nb_samples : 0);
  if (made < 0) {
    out.resize(before);
    return base::fail(platform_error(made));
  }
  out.resize(before + static_cast<std::size_t>(made));
  return {};
}

base::Status SoundReader::Decoder::drain_resampler(std::vector<float>& out) {
  if (!resampler) return {};
  for (;;) {
    // A null input asks the resampler for its delayed tail; a pass that adds nothing means it is
    // empty.
    const std::size_t before = out.size();
    if (auto s = convert(nullptr, out); !s) return s;
    if (out.size() == before) return {};
  }
}

SoundReader::SoundReader(std::unique_ptr<Decoder> decoder, std::optional<std::uint64_t> duration_ms)
    : decoder_(std::move(decoder)), duration_ms_(duration_ms) {}
SoundReader::SoundReader(SoundReader&&) noexcept = default;
SoundReader& SoundReader::operator=(SoundReader&&) noexcept = default;
SoundReader::~SoundReader() = default;

base::Result<SoundReader> open_sound(const std::string& path) {
  av_log_set_level(AV_LOG_QUIET);
  auto d = std::make_unique<SoundReader::Decoder>();
  const std::string cant_read = replace_placeholder(texts::cant_read, path);
  // On failure FFmpeg frees the context and nulls the pointer, so the destructor has nothing to
  // close twice.
  if (const int r = avformat_open_input(&d->format, path.c_str(), nullptr, nullptr); r < 0) {
    return base::fail(with_cause(cant_read, r));
  }
  if (const int r = avformat_find_stream_info(d->format, nullptr); r < 0) {
    return base::fail(with_cause(cant_read, r));
  }
  for (unsigned i = 0; i < d->format->nb_streams; ++i) {
    if (d->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      d->stream = static_cast<int>(i);
      break;
    }
  }
  if (d->stream < 0) return base::fail(no_sound_error());
  // Only the sound stream is read; every other one is dropped by the demuxer.
  for (unsigned i = 0; i < d->format->nb_streams; ++i) {
    if (static_cast<int>(i) != d->stream) d->format->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodecParameters* parameters = d->format->streams[d->stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec) return base::fail(codec_missing_error(AVERROR_DECODER_NOT_FOUND));
  d->codec = avcodec_alloc_context3(codec);
  if (!d->codec) return base::fail(codec_missing_error(AVERROR(ENOMEM)));
  if (const int r = avcodec_parameters_to_context(d->codec, parameters); r < 0) {
    return base::fail(codec_missing_error(r));
  }
  if (const int r = avcodec_open2(d->codec, codec, nullptr); r < 0) {
    return base::fail(codec_missing_error(r));
  }
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (!d->packet || !d->frame) return base::fail(platform_error(AVERROR(ENOMEM)));

  // FFmpeg counts in microseconds here: 11,000,000 becomes 11000 ms. Below 1000 the division gives
  // 0, which is reported as unknown.
  std::optional<std::uint64_t> duration;
  if (d->format->duration != AV_NOPTS_VALUE && d->format->duration > 0) {
    duration = static_cast<std::uint64_t>(d->format->duration) * 1000 / AV_TIME_BASE;
    if (*duration == 0) duration.reset();
  }
  return SoundReader(std::move(d), duration);
}

base::Status SoundReader::read_samples(std::size_t n) {
  Decoder& d = *decoder_;
  // A frame is converted whole, so the buffer may end up holding more than n; the rest waits for
  // the next call.
  while (buffer_.size() < n && !ended_) {
    const int got = avcodec_receive_frame(d.codec, d.frame);
    if (got == 0) {
      auto converted = d.convert(d.frame, buffer_);
      // Released before the result is checked, so that a failed conversion doesn't keep the
      // frame's data.
      av_frame_unref(d.frame);
      if (!converted) return converted;
      continue;
    }
    if (got == AVERROR_EOF) {
      // What the resampler still holds arrives with the end and is kept.
      if (auto s = d.drain_resampler(buffer_); !s) return s;
      ended_ = true;
      break;
    }
    if (got != AVERROR(EAGAIN)) {
      // A damaged frame costs that frame only.
      if (got == AVERROR_INVALIDDATA) continue;
      return base::fail(with_cause(std::string(texts::stopped_partway), got));
    }
    if (d.input_done) {
      ended_ = true;  // the decoder wants input it can no longer get
      break;
    }
    const int read = av_read_frame(d.format, d.packet);
    if (read == AVERROR_EOF) {
      // The null packet starts draining: the decoder hands out the frames it still holds, then
      // answers AVERROR_EOF, which ends the stream above.
      avcodec_send_packet(d.codec, nullptr);
      d.input_done = true;
      continue;
    }
    if (read < 0) return base::fail(with_cause(std::string(texts::stopped_partway), read));
    if (d.packet->stream_index == d.stream) {
      const int sent = avcodec_send_packet(d.codec, d.packet);
      if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
        av_packet_unref(d.packet);
        return base::fail(with_cause(std::string(texts::stopped_partway), sent));
      }
    }
    av_packet_unref(d.packet);
  }
  return {};
}

base::Result<std::vector<float>> SoundReader::take_samples(std::size_t n) {
  MONTARO_TRY_VOID(read_samples(n));
  // Fewer than n are here only when the sound has ended: with n = 100 and 40 waiting, 40 are taken
  // and the next call gives none.
  const std::size_t count = std::min(n, buffer_.size());
  std::vector<float> taken(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
  return taken;
}

// Works after the end too, because take_samples still hands out what is buffered when ended_ is
// set. Putting 1, 2 back before a waiting 3 gives 1, 2, 3 again.
void SoundReader::put_back_samples(std::vector<float> samples) {
  samples.insert(samples.end(), buffer_.begin(), buffer_.end());
  buffer_ = std::move(samples);
}

}  // namespace montaro::transcribe
