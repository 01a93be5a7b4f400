#pragma once
// The container formats a video from another PC may be opened as, for FFmpeg's allow list: a file
// named like a clip that is really a playlist or a device must not reach another file or the
// network.

namespace montaro::platform {

inline constexpr const char* k_video_containers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mxf,asf,mpegts,mpeg,mpegvideo,r3d";

}  // namespace montaro::platform
