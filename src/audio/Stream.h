#pragma once
// One open stream of the audio library: a Decoder, its position and activity, and for a
// playable stream the SDL output device that plays it and the reader thread that feeds it.
//
// How a playable stream plays: from its first Play on, a reader thread owns the decoder and
// decodes about half a second ahead into a BlockRing. SDL's audio thread calls the device
// callback, which only copies from the ring (silence when the reader is behind) and never
// waits for anything. Position, activity and a seek generation share one atomic word (the
// playhead): a seek starts a new generation and sets the position at once; the callback
// drops blocks of other generations, and advances the playhead by a compare-and-swap that
// fails, taking back what it copied, if a seek, pause or stop came in meanwhile. So the
// position counts exactly the frames handed to the device, and none after a pause.
//
// Thread rules:
//  - `callMutex()` serialises the library's calls on one stream; the library holds it
//    around every call that changes the stream. Calls never wait for the reader's decoding,
//    except that CloseOutput ends the reader thread (one block or one seek in progress).
//  - Decoding streams: the decoder is used by the calling thread only.
//  - Playable streams: the decoder is used by the reader thread only (before the first Play
//    by nobody); the reader's requests (seek target, generation, quit) are guarded by
//    `requestMutex_`, which the callback never takes.
//  - The ring's consumer side is the callback's while the device runs; the calling thread
//    takes it over only while the device is paused (SDL's device lock orders the two).
//  - `positionFrames()` and `activity()` read the playhead atomically and may be called from
//    any thread at any time.

#include <SDL2/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "audio/BlockRing.h"
#include "audio/Decoder.h"

namespace zentova::audio::detail {

// Position, activity and seek generation of a stream in one 64-bit word.
struct Playhead {
  static constexpr int kFrameBits = 46;
  static constexpr int kGenerationBits = 16;
  static constexpr std::int64_t kMaxFrames = (std::int64_t{1} << kFrameBits) - 1;
  static constexpr std::uint64_t kGenerationMask = (std::uint64_t{1} << kGenerationBits) - 1;

  int activity = 0;  // ChannelActivity
  std::uint64_t generation = 0;  // of kGenerationBits
  std::int64_t frame = 0;

  static Playhead Unpack(std::uint64_t word) {
    return Playhead{static_cast<int>(word >> (kFrameBits + kGenerationBits)),
                    (word >> kFrameBits) & kGenerationMask, static_cast<std::int64_t>(word & kMaxFrames)};
  }
  std::uint64_t Pack() const {
    return (static_cast<std::uint64_t>(activity) << (kFrameBits + kGenerationBits)) |
           ((generation & kGenerationMask) << kFrameBits) | static_cast<std::uint64_t>(frame);
  }
};

class Stream {
 public:
  // The longest stream that can be played (the playhead's frame field); longer playable
  // streams are refused when they are opened.
  static constexpr std::int64_t kMaxPlayableFrames = Playhead::kMaxFrames;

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

  std::int64_t positionFrames() const;
  int activity() const;  // ChannelActivity

  // Decoding streams: reads whole frames into `out`; returns the frames read.
  std::int64_t Read(std::span<std::byte> out);
  // Decoding streams seek now; playable streams set the position now and leave the seek to
  // the reader (a failure there ends playback and is written to standard error).
  bool SetPosition(std::int64_t frame, Failure& failure);

  // Playable streams. `device` names the SDL output device (nullptr: the default one).
  bool Play(bool restart, const char* device, Failure& failure);
  bool Pause(Failure& failure);
  bool Stop(Failure& failure);
  // Stops playback for good: closes the output device (at the latest when SDL's audio goes
  // away) and ends the reader thread. Later calls to Play fail with aeHandle.
  void CloseOutput();

 private:
  struct Request {
    std::uint64_t generation = 0;  // counts seeks of a playable stream
    std::int64_t target = 0;       // the frame the latest seek asked for
    bool quit = false;
  };
  // What the reader thread works with; made by the first Play.
  struct Playback {
    Playback(std::size_t blocks, std::size_t blockBytes) : ring(blocks, blockBytes) {}
    BlockRing ring;
    std::int64_t consumedFrames = 0;  // of the ring's first block, by its consumer
    std::thread reader;
  };
  static constexpr std::uint64_t kNoFailure = ~std::uint64_t{0};

  static void SDLCALL Feed(void* userdata, Uint8* data, int length);
  void FillOutput(std::span<std::byte> out);
  void ReadAhead();
  bool OpenOutput(const char* device, Failure& failure);
  void RequestPosition(std::int64_t frame);
  // Sets the activity, keeping position and generation; returns the activity before.
  int ExchangeActivity(int activity);
  // Consumer side, while no callback runs: drops the blocks of other generations.
  void DropStaleBlocks();
  void PauseOutput();

  const bool playable_;
  const int sampleRate_;
  const int channels_;
  const int bytesPerFrame_;
  const std::string codecName_;
  const bool seeksDirectly_;
  const std::int64_t lengthFrames_;

  std::mutex callMutex_;
  std::unique_ptr<Decoder> decoder_;     // see the thread rules
  std::atomic<std::int64_t> readPosition_{0};  // decoding streams
  std::atomic<std::uint64_t> playhead_;        // playable streams: Playhead::Pack()

  // Playable streams.
  std::mutex requestMutex_;
  std::condition_variable requestChanged_;
  Request request_;                                // guarded by requestMutex_
  std::atomic<std::uint64_t> failedGeneration_{kNoFailure};  // the reader gave up on it
  std::unique_ptr<Playback> playback_;             // set and reset under callMutex_ with no callback running
  SDL_AudioDeviceID device_ = 0;                   // guarded by callMutex_
  bool outputRunning_ = false;                     // device unpaused; guarded by callMutex_
  bool closed_ = false;                            // guarded by callMutex_
};

}  // namespace zentova::audio::detail
