#pragma once
// One open stream of the audio library: a Decoder, its position and activity, and for a
// playable stream the SDL output device that plays it.
//
// Thread rules:
//  - `callMutex()` serialises the library's calls on one stream; the library holds it
//    around every call that changes the stream.
//  - The decoder is shared between the calling thread and SDL's audio thread (which reads
//    from it in the device callback); `decodeMutex_` guards it. The calling thread never
//    calls into SDL while holding `decodeMutex_`, and the callback takes it inside SDL's
//    device lock, so the two locks are always taken in the same order.
//  - `positionFrames()` and `activity()` read atomics and may be called from any thread
//    at any time.

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "audio/Decoder.h"

namespace zentova::audio::detail {

class Stream {
 public:
  Stream(std::unique_ptr<Decoder> decoder, bool playable);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();

  std::mutex& callMutex() { return callMutex_; }

  bool playable() const { return playable_; }
  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  int bytesPerFrame() const { return bytesPerFrame_; }
  int bitsPerSample() const { return bytesPerFrame_ / channels_ * 8; }
  const std::string& codecName() const { return codecName_; }
  bool seeksDirectly() const { return seeksDirectly_; }
  std::int64_t lengthFrames() const { return lengthFrames_; }

  std::int64_t positionFrames() const { return position_.load(std::memory_order_acquire); }
  int activity() const;  // ChannelActivity

  // Decoding streams: reads whole frames into `out`; returns the frames read.
  std::int64_t Read(std::span<std::byte> out);
  bool SetPosition(std::int64_t frame, Failure& failure);

  // Playable streams. `device` names the SDL output device (nullptr: the default one).
  bool Play(bool restart, const char* device, Failure& failure);
  bool Pause(Failure& failure);
  bool Stop(Failure& failure);
  // Stops playback and closes the output device (at the latest when SDL's audio goes away).
  void CloseOutput();

 private:
  static void SDLCALL Feed(void* userdata, Uint8* data, int length);
  bool OpenOutput(const char* device, Failure& failure);

  const bool playable_;
  const int sampleRate_;
  const int channels_;
  const int bytesPerFrame_;
  const std::string codecName_;
  const bool seeksDirectly_;
  const std::int64_t lengthFrames_;

  std::mutex callMutex_;
  std::mutex decodeMutex_;
  std::unique_ptr<Decoder> decoder_;  // guarded by decodeMutex_
  std::atomic<std::int64_t> position_{0};
  std::atomic<int> activity_;         // playable streams only
  SDL_AudioDeviceID device_ = 0;      // guarded by callMutex_
};

}  // namespace zentova::audio::detail
