#include "audio/Stream.h"

#include <cstring>

namespace zentova::audio::detail {

namespace {

// Frames per device callback: about 23 ms at 44.1 kHz, so that the position (what was
// handed to the device) runs only a little ahead of what is heard.
constexpr Uint16 kDeviceFrames = 1024;

}  // namespace

Stream::Stream(std::unique_ptr<Decoder> decoder, bool playable)
    : playable_(playable),
      sampleRate_(decoder->sampleRate()),
      channels_(decoder->channels()),
      bytesPerFrame_(decoder->bytesPerFrame()),
      codecName_(decoder->codecName()),
      seeksDirectly_(decoder->seeksDirectly()),
      lengthFrames_(decoder->lengthFrames()),
      decoder_(std::move(decoder)),
      activity_(casStopped) {}

Stream::~Stream() { CloseOutput(); }

int Stream::activity() const {
  if (playable_) return activity_.load(std::memory_order_acquire);
  return positionFrames() < lengthFrames_ ? casPlaying : casStopped;
}

std::int64_t Stream::Read(std::span<std::byte> out) {
  std::lock_guard lock(decodeMutex_);
  const std::int64_t frames = decoder_->Read(out);
  position_.store(decoder_->positionFrames(), std::memory_order_release);
  return frames;
}

bool Stream::SetPosition(std::int64_t frame, Failure& failure) {
  std::lock_guard lock(decodeMutex_);
  if (!decoder_->Seek(frame, failure)) return false;
  position_.store(decoder_->positionFrames(), std::memory_order_release);
  return true;
}

bool Stream::Play(bool restart, const char* device, Failure& failure) {
  if (!playable_) return Fail(failure, aeNotPlayable, "a decoding stream cannot be played");
  if (activity_.load() == casPlaying && !restart) return true;
  // A stream that has played to its end starts again from the beginning.
  if ((restart || positionFrames() >= lengthFrames_) && !SetPosition(0, failure)) return false;
  if (!device_ && !OpenOutput(device, failure)) return false;
  activity_.store(casPlaying, std::memory_order_release);
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

bool Stream::Pause(Failure& failure) {
  if (!playable_) return Fail(failure, aeNotPlayable, "a decoding stream cannot be played");
  int expected = casPlaying;
  if (!activity_.compare_exchange_strong(expected, casPaused))
    return Fail(failure, aeNotPlaying, "the stream is not playing");
  // Returns once a callback in progress has finished: the position stands still from here.
  SDL_PauseAudioDevice(device_, 1);
  return true;
}

bool Stream::Stop(Failure& failure) {
  if (!playable_) return Fail(failure, aeNotPlayable, "a decoding stream cannot be played");
  activity_.store(casStopped, std::memory_order_release);
  if (device_) SDL_PauseAudioDevice(device_, 1);
  return true;
}

void Stream::CloseOutput() {
  activity_.store(casStopped, std::memory_order_release);
  if (device_) {
    SDL_CloseAudioDevice(device_);  // waits for a callback in progress
    device_ = 0;
  }
}

bool Stream::OpenOutput(const char* device, Failure& failure) {
  SDL_AudioSpec wanted{};
  wanted.freq = sampleRate_;
  wanted.format = bitsPerSample() == 32 ? AUDIO_F32SYS : AUDIO_S16SYS;
  if (channels_ > 255) return Fail(failure, aeDevice, "the output device cannot play " + std::to_string(channels_) + " channels");
  wanted.channels = static_cast<Uint8>(channels_);
  wanted.samples = kDeviceFrames;
  wanted.callback = &Stream::Feed;
  wanted.userdata = this;
  // No changes allowed: SDL converts to what the device needs, and the callback always
  // hands over the stream's own frames.
  SDL_AudioSpec obtained{};
  device_ = SDL_OpenAudioDevice(device, 0, &wanted, &obtained, 0);
  if (!device_) return Fail(failure, aeDevice, std::string("cannot open the output device: ") + SDL_GetError());
  return true;
}

void SDLCALL Stream::Feed(void* userdata, Uint8* data, int length) {
  Stream& stream = *static_cast<Stream*>(userdata);
  const std::int64_t frames = length / stream.bytesPerFrame_;
  std::int64_t written = 0;
  if (stream.activity_.load(std::memory_order_acquire) == casPlaying) {
    std::lock_guard lock(stream.decodeMutex_);
    written = stream.decoder_->Read(
        std::span(reinterpret_cast<std::byte*>(data), static_cast<size_t>(frames * stream.bytesPerFrame_)));
    const std::int64_t position = stream.decoder_->positionFrames();
    stream.position_.store(position, std::memory_order_release);
    if (position >= stream.lengthFrames_) {
      int expected = casPlaying;
      stream.activity_.compare_exchange_strong(expected, casStopped);
    }
  }
  const std::int64_t used = written * stream.bytesPerFrame_;
  std::memset(data + used, 0, static_cast<size_t>(length - used));  // silence
}

}  // namespace zentova::audio::detail
