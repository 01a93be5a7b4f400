// The first picture of a video through FFmpeg's libraries, bounded for untrusted files: local
// files only (no playlist or concat container can reach another file or the network), the
// containers of shared video only, a probe budget, a pixel limit, a packet budget and a deadline.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/thumbnail_frame.hpp"
#include "platform/media_formats.hpp"

namespace montaro::platform::detail {

namespace {

// The limit is on the product, 67,108,864 pixels, not on either side: 16384 × 4096 just reaches
// it.
constexpr std::int64_t k_max_frame_pixels = 8192LL * 8192LL;
constexpr int k_max_packets = 4000;
constexpr auto k_deadline = std::chrono::seconds(20);

struct InputClose {
  // FFmpeg's free functions for contexts, packets and frames take the pointer's address and null
  // it; here that is the deleter's own parameter.
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

base::Error av_error(std::string message, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return std::move(base::Error(std::move(message)).caused_by(text));
}

// FFmpeg calls this during blocking input and gives the operation up on a nonzero result. Decoding
// makes no such calls, so the loop in video_frame asks it as well.
int past_deadline(void* deadline) {
  return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(deadline) ? 1 : 0;
}

// Pixels may not be square, so the width is stretched by the sample aspect before fitting: 1440 ×
// 1080 at 4:3 shows as 1920 × 1080 and gives 256 × 144 in a box of 256. An unknown aspect, with a
// zero in it, leaves the width alone. Scaling and conversion to RGBA then happen in one pass.
base::Result<RgbaFrame> to_rgba(const AVFrame& picture, AVRational aspect, int box) {
  int display_width = picture.width;
  if (aspect.num > 0 && aspect.den > 0)
    display_width = static_cast<int>(av_rescale(picture.width, aspect.num, aspect.den));
  auto fit = fit_within(display_width, picture.height, box);
  std::unique_ptr<SwsContext, ScaleFree> scale(
      sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format), fit.width,
                     fit.height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scale) return base::fail("unsupported picture format");
  RgbaFrame frame{fit.width, fit.height, {}};
  frame.pixels.resize(static_cast<std::size_t>(fit.width) * static_cast<std::size_t>(fit.height) * 4);
  // RGBA is a packed format, so only the first plane and stride are used.
  std::uint8_t* planes[4] = {frame.pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {fit.width * 4, 0, 0, 0};
  const int rows = sws_scale(scale.get(), picture.data, picture.linesize, 0, picture.height, planes, strides);
  if (rows != fit.height) return base::fail("could not convert the picture");
  return frame;
}

}  // namespace

base::Result<RgbaFrame> video_frame(const std::filesystem::path& file, int box) {
  // The decoders' own messages would go to the program's stderr for every damaged file.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

  // One deadline covers opening, probing and decoding. The format context keeps a pointer to this
  // local, so it must be declared before `input` and outlive it.
  auto deadline = std::chrono::steady_clock::now() + k_deadline;
  AVFormatContext* opened = avformat_alloc_context();
  if (!opened) return base::fail("out of memory");
  // Set before the open call, so that opening the file is interruptible too.
  opened->interrupt_callback = {past_deadline, &deadline};
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", k_video_containers, 0);
  // The probe size is in bytes, the analysis duration in microseconds: 5 MB and 5 seconds.
  av_dict_set(&options, "probesize", "5000000", 0);
  av_dict_set(&options, "analyzeduration", "5000000", 0);
  // "file:" keeps a name with a colon from being read as another protocol.
  const std::string url = "file:" + std::filesystem::absolute(file).string();
  int status = avformat_open_input(&opened, url.c_str(), nullptr, &options);  // frees `opened` on failure
  av_dict_free(&options);
  if (status < 0) return base::fail(av_error("not a video file", status));
  // Ownership is taken only now: after a failed open there is nothing left to close.
  std::unique_ptr<AVFormatContext, InputClose> input(opened);

  if ((status = avformat_find_stream_info(input.get(), nullptr)) < 0)
    return base::fail(av_error("could not read the video's streams", status));
  const AVCodec* codec = nullptr;
  const int stream_index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream_index < 0 || !codec) return base::fail(av_error("no video stream", stream_index));
  AVStream* stream = input->streams[stream_index];

  std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
  if (!decoder) return base::fail("out of memory");
  if ((status = avcodec_parameters_to_context(decoder.get(), stream->codecpar)) < 0)
    return base::fail(av_error("could not set up the decoder", status));
  decoder->thread_count = 1;
  // Has to be set before the decoder is opened and sees any data, since the decoder itself refuses
  // larger pictures.
  decoder->max_pixels = k_max_frame_pixels;
  if ((status = avcodec_open2(decoder.get(), codec, nullptr)) < 0)
    return base::fail(av_error("could not open the decoder", status));

  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
  if (!packet || !picture) return base::fail("out of memory");
  // May come back as 0/1 when neither container nor codec states one; to_rgba allows for that.
  AVRational aspect = av_guess_sample_aspect_ratio(input.get(), stream, nullptr);

  bool draining = false;
  // Each round asks for a picture first and feeds a packet only when the decoder wants more
  // (EAGAIN), so a send never meets a decoder full of unread output. One packet need not yield a
  // picture, as reordered frames are held back.
  for (int packets = 0; packets < k_max_packets;) {
    if (past_deadline(&deadline)) return base::fail("the video took too long to decode");
    status = avcodec_receive_frame(decoder.get(), picture.get());
    if (status == 0) return to_rgba(*picture, aspect, box);
    if (status == AVERROR_EOF) break;
    if (status != AVERROR(EAGAIN)) return base::fail(av_error("the video is damaged", status));
    // Nothing is left to feed once the end has been signalled.
    if (draining) break;
    status = av_read_frame(input.get(), packet.get());
    if (status < 0) {
      if (status != AVERROR_EOF) return base::fail(av_error("could not read the video", status));
      draining = true;
      // The null packet signals the end of input: the decoder then hands out the pictures it held
      // back, which in a very short clip may include the first, and finally reports AVERROR_EOF.
      avcodec_send_packet(decoder.get(), nullptr);
      continue;
    }
    if (packet->stream_index == stream_index) {
      // Only the chosen stream's packets use up the budget; audio and other packets are bounded by
      // the deadline alone.
      ++packets;
      // A damaged packet is skipped; a later one may still decode.
      avcodec_send_packet(decoder.get(), packet.get());
    }
    // The packet is reused for the next read, so its data is released whichever stream it came
    // from.
    av_packet_unref(packet.get());
  }
  return base::fail("the video has no picture");
}

}  // namespace montaro::platform::detail
