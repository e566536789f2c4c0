#pragma once
// Owning handles for the FFmpeg objects the decoder uses: each one is a std::unique_ptr
// whose deleter calls the matching FFmpeg free function, so every object is released on
// every path out of a function.

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace zentova::audio::detail {

// FFmpeg's text for one of its error codes.
inline std::string FfmpegErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// FFmpeg's free functions take the address of the pointer and clear it.
template <typename T, void (*Free)(T**)>
struct FreeWith {
  void operator()(T* p) const { Free(&p); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FreeWith<AVFormatContext, avformat_close_input>>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, FreeWith<AVCodecContext, avcodec_free_context>>;
using PacketPtr = std::unique_ptr<AVPacket, FreeWith<AVPacket, av_packet_free>>;
using FramePtr = std::unique_ptr<AVFrame, FreeWith<AVFrame, av_frame_free>>;
using SwrContextPtr = std::unique_ptr<SwrContext, FreeWith<SwrContext, swr_free>>;
using CodecParametersPtr =
    std::unique_ptr<AVCodecParameters, FreeWith<AVCodecParameters, avcodec_parameters_free>>;

}  // namespace zentova::audio::detail
