#pragma once
// Small MP4 files made byte by byte for the extractor's tests: sound tracks whose chunks hold
// known bytes, other tracks' data between them, the index before or after the data, and any
// table box replaced by hostile bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace montaro::media::testing {

using SynthBytes = std::vector<std::uint8_t>;

inline void put32(SynthBytes& out, std::uint64_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put64(SynthBytes& out, std::uint64_t v) {
  put32(out, v >> 32);
  put32(out, v & 0xFFFFFFFFu);
}
inline void put_text(SynthBytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

inline SynthBytes box(const std::string& type, const SynthBytes& content) {
  SynthBytes out;
  put32(out, content.size() + 8);
  put_text(out, type);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
inline SynthBytes join(std::initializer_list<SynthBytes> parts) {
  SynthBytes out;
  for (const SynthBytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
// A full box's payload: version/flags, then the 32-bit numbers.
inline SynthBytes full(std::initializer_list<std::uint64_t> numbers) {
  SynthBytes out(4, 0);
  for (std::uint64_t n : numbers) put32(out, n);
  return out;
}

struct SynthTrack {
  std::string handler = "soun";
  std::string format = "mp4a";
  std::vector<std::vector<std::uint32_t>> chunks;  // each chunk's sample sizes
  bool fixed_size = false;  // every sample the size of the first one, given by stsz's default
  bool wide = false;        // co64 in place of stco
  bool edit_list = false;
  // Raw payloads in place of the ones made from the chunks.
  std::optional<SynthBytes> stsz, stsc, offsets;
  SynthBytes table_tail;  // raw bytes after the last table box
};

struct SynthFile {
  std::vector<SynthTrack> tracks;
  bool index_first = false;
  std::size_t filler = 0;  // bytes of another stream's data after every chunk
};

// The bytes of chunk `c` of track `t`: recognisable, and different for every chunk.
inline SynthBytes chunk_bytes(std::size_t t, std::size_t c, std::uint64_t length) {
  SynthBytes out(static_cast<std::size_t>(length));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(t * 61 + c * 7 + i);
  return out;
}

inline std::uint64_t chunk_length(const SynthTrack& track, std::size_t c) {
  std::uint64_t n = 0;
  for (std::uint32_t size : track.chunks[c]) n += track.fixed_size ? track.chunks[0][0] : size;
  return n;
}

inline SynthBytes synth_trak(const SynthTrack& track, std::size_t id, const std::vector<std::uint64_t>& offsets) {
  SynthBytes stsd = full({1});
  put32(stsd, 16);
  put_text(stsd, track.format);
  stsd.resize(stsd.size() + 8, 0);
  SynthBytes stsz;
  std::uint64_t samples = 0;
  for (const auto& chunk : track.chunks) samples += chunk.size();
  if (track.fixed_size) {
    stsz = full({track.chunks.empty() ? 0 : track.chunks[0][0], samples});
  } else {
    stsz = full({0, samples});
    for (const auto& chunk : track.chunks)
      for (std::uint32_t size : chunk) put32(stsz, size);
  }
  SynthBytes stsc = full({track.chunks.size()});
  for (std::size_t c = 0; c < track.chunks.size(); ++c) {
    put32(stsc, c + 1);
    put32(stsc, track.chunks[c].size());
    put32(stsc, 1);
  }
  SynthBytes table = full({offsets.size()});
  for (std::uint64_t offset : offsets) track.wide ? put64(table, offset) : put32(table, offset);
  const SynthBytes stbl =
      box("stbl", join({box("stsd", stsd), box("stts", full({1, samples, 1024})), box("stsc", track.stsc.value_or(stsc)),
                        box("stsz", track.stsz.value_or(stsz)),
                        box(track.wide ? "co64" : "stco", track.offsets.value_or(table)), track.table_tail}));
  SynthBytes hdlr = full({0});
  put_text(hdlr, track.handler);
  hdlr.resize(hdlr.size() + 13, 0);
  const SynthBytes media_header = track.handler == "soun" ? box("smhd", full({0})) : box("vmhd", full({0, 0}));
  const SynthBytes minf =
      box("minf", join({media_header, box("dinf", box("dref", full({0}))), stbl}));
  const SynthBytes mdia = box("mdia", join({box("mdhd", full({0, 0, 48000, 48000, 0})), box("hdlr", hdlr), minf}));
  SynthBytes tkhd = full({0, 0, id + 1, 0, 1000});
  tkhd.resize(tkhd.size() + 60, 0);
  const SynthBytes edts = track.edit_list ? box("edts", box("elst", full({1, 1000, 0, 0x10000}))) : SynthBytes();
  return box("trak", join({box("tkhd", tkhd), edts, mdia}));
}

inline SynthBytes synth_moov(const SynthFile& file, const std::vector<std::vector<std::uint64_t>>& offsets) {
  SynthBytes mvhd = full({0, 0, 1000, 1000});
  mvhd.resize(108 - 8, 0);
  SynthBytes content = box("mvhd", mvhd);
  for (std::size_t t = 0; t < file.tracks.size(); ++t) {
    const SynthBytes trak = synth_trak(file.tracks[t], t, offsets[t]);
    content.insert(content.end(), trak.begin(), trak.end());
  }
  return box("moov", content);
}

// The whole file: ftyp, then moov and mdat in the order asked, chunks taken round-robin.
inline SynthBytes synth_file(const SynthFile& file, std::vector<std::vector<std::uint64_t>>* offsets_out = nullptr) {
  SynthBytes ftyp = box("ftyp", join({SynthBytes{'i', 's', 'o', 'm', 0, 0, 2, 0}}));
  std::vector<std::vector<std::uint64_t>> offsets(file.tracks.size());
  for (std::size_t t = 0; t < file.tracks.size(); ++t) offsets[t].resize(file.tracks[t].chunks.size());
  const std::uint64_t index_length = synth_moov(file, offsets).size();
  std::uint64_t at = ftyp.size() + 8 + (file.index_first ? index_length : 0);
  SynthBytes data;
  std::size_t most = 0;
  for (const SynthTrack& track : file.tracks) most = std::max(most, track.chunks.size());
  for (std::size_t c = 0; c < most; ++c) {
    for (std::size_t t = 0; t < file.tracks.size(); ++t) {
      if (c >= file.tracks[t].chunks.size()) continue;
      offsets[t][c] = at + data.size();
      const SynthBytes bytes = chunk_bytes(t, c, chunk_length(file.tracks[t], c));
      data.insert(data.end(), bytes.begin(), bytes.end());
      data.resize(data.size() + file.filler, 0xEE);
    }
  }
  const SynthBytes mdat = box("mdat", data);
  const SynthBytes moov = synth_moov(file, offsets);
  if (offsets_out != nullptr) *offsets_out = offsets;
  return file.index_first ? join({ftyp, moov, mdat}) : join({ftyp, mdat, moov});
}

}  // namespace montaro::media::testing
