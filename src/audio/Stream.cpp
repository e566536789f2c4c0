#include "audio/Stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace zentova::audio::detail {

namespace {

// Frames per device callback: about 23 ms at 44.1 kHz, so that the position (what was
// handed to the device) runs only a little ahead of what is heard. The reader decodes in
// blocks of the same size.
constexpr Uint16 kDeviceFrames = 1024;
// How far the reader decodes ahead of the device, in seconds (at least a few blocks).
constexpr double kReadAheadSeconds = 0.5;
constexpr std::size_t kMinBlocks = 4;
// How often a reader with a full ring looks for room while its stream plays.
constexpr auto kFullRingPoll = std::chrono::milliseconds(5);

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
      playhead_(Playhead{casStopped, 0, 0}.Pack()) {}

Stream::~Stream() { CloseOutput(); }

std::int64_t Stream::positionFrames() const {
  if (!playable_) return readPosition_.load(std::memory_order_acquire);
  return Playhead::Unpack(playhead_.load(std::memory_order_acquire)).frame;
}

int Stream::activity() const {
  if (playable_) return Playhead::Unpack(playhead_.load(std::memory_order_acquire)).activity;
  return positionFrames() < lengthFrames_ ? casPlaying : casStopped;
}

std::int64_t Stream::Read(std::span<std::byte> out) {
  const std::int64_t frames = decoder_->Read(out);
  readPosition_.store(decoder_->positionFrames(), std::memory_order_release);
  return frames;
}

bool Stream::SetPosition(std::int64_t frame, Failure& failure) {
  if (playable_) {
    RequestPosition(frame);
    // While no callback runs, audio decoded for the old position goes now, so that the
    // reader has room for the new one before playback starts again.
    if (playback_ && Playhead::Unpack(playhead_.load()).activity != casPlaying) {
      PauseOutput();
      DropStaleBlocks();
    }
    return true;
  }
  if (!decoder_->Seek(frame, failure)) return false;
  readPosition_.store(decoder_->positionFrames(), std::memory_order_release);
  return true;
}

void Stream::RequestPosition(std::int64_t frame) {
  {
    std::lock_guard lock(requestMutex_);
    request_.generation++;
    request_.target = frame;
    std::uint64_t word = playhead_.load(std::memory_order_acquire);
    Playhead head;
    do {
      head = Playhead::Unpack(word);
      head.generation = request_.generation;
      head.frame = frame;
    } while (!playhead_.compare_exchange_weak(word, head.Pack(), std::memory_order_acq_rel));
  }
  requestChanged_.notify_all();
}

int Stream::ExchangeActivity(int activity) {
  std::uint64_t word = playhead_.load(std::memory_order_acquire);
  Playhead head;
  int before = casStopped;
  do {
    head = Playhead::Unpack(word);
    before = head.activity;
    head.activity = activity;
  } while (!playhead_.compare_exchange_weak(word, head.Pack(), std::memory_order_acq_rel));
  return before;
}

void Stream::PauseOutput() {
  // Returns once a callback in progress has finished; none runs until the device resumes.
  if (outputRunning_) SDL_PauseAudioDevice(device_, 1);
  outputRunning_ = false;
}

void Stream::DropStaleBlocks() {
  const std::uint64_t generation = Playhead::Unpack(playhead_.load(std::memory_order_acquire)).generation;
  BlockRing& ring = playback_->ring;
  std::size_t index = ring.first();
  while (const BlockRing::Block* block = ring.Peek(index)) {
    if ((block->generation & Playhead::kGenerationMask) == generation) break;
    ++index;
    playback_->consumedFrames = 0;
  }
  ring.Release(index);
}

bool Stream::Play(bool restart, const char* device, Failure& failure) {
  if (!playable_) return Fail(failure, aeNotPlayable, "a decoding stream cannot be played");
  if (closed_) return Fail(failure, aeHandle, "the stream has been freed");
  const Playhead head = Playhead::Unpack(playhead_.load(std::memory_order_acquire));
  if (head.activity == casPlaying && !restart) return true;
  // A stream that has played to its end starts again from the beginning.
  if ((restart || head.frame >= lengthFrames_) && !SetPosition(0, failure)) return false;
  if (!playback_) {
    const auto blockBytes = static_cast<std::size_t>(kDeviceFrames) * static_cast<std::size_t>(bytesPerFrame_);
    const auto blocks = std::max(kMinBlocks, static_cast<std::size_t>(kReadAheadSeconds * sampleRate_ / kDeviceFrames));
    playback_ = std::make_unique<Playback>(blocks, blockBytes);
    playback_->reader = std::thread([this] { ReadAhead(); });
  }
  if (!device_ && !OpenOutput(device, failure)) return false;
  ExchangeActivity(casPlaying);
  { std::lock_guard lock(requestMutex_); }  // a reader that saw the stream idle is waiting now
  requestChanged_.notify_all();
  if (!outputRunning_) SDL_PauseAudioDevice(device_, 0);
  outputRunning_ = true;
  return true;
}

bool Stream::Pause(Failure& failure) {
  if (!playable_) return Fail(failure, aeNotPlayable, "a decoding stream cannot be played");
  std::uint64_t word = playhead_.load(std::memory_order_acquire);
  Playhead head;
  do {
    head = Playhead::Unpack(word);
    if (head.activity != casPlaying) return Fail(failure, aeNotPlaying, "the stream is not playing");
    head.activity = casPaused;
  } while (!playhead_.compare_exchange_weak(word, head.Pack(), std::memory_order_acq_rel));
  // From here the callback hands over nothing more; the device can rest.
  PauseOutput();
  return true;
}

bool Stream::Stop(Failure& failure) {
  if (!playable_) return Fail(failure, aeNotPlayable, "a decoding stream cannot be played");
  ExchangeActivity(casStopped);
  PauseOutput();
  return true;
}

void Stream::CloseOutput() {
  closed_ = true;
  if (!playable_) return;
  ExchangeActivity(casStopped);
  if (device_) {
    SDL_CloseAudioDevice(device_);  // waits for a callback in progress
    device_ = 0;
    outputRunning_ = false;
  }
  if (playback_) {
    {
      std::lock_guard lock(requestMutex_);
      request_.quit = true;
    }
    requestChanged_.notify_all();
    playback_->reader.join();
    playback_.reset();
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
  outputRunning_ = false;  // a device opens paused
  return true;
}

// The reader thread: seeks where asked and keeps the ring full from the position on.
void Stream::ReadAhead() {
  BlockRing& ring = playback_->ring;
  std::uint64_t generation = 0;  // the decoder's position belongs to this request
  bool failed = false;           // the decoder can deliver nothing more for `generation`
  std::unique_lock lock(requestMutex_);
  for (;;) {
    if (request_.quit) return;
    if (request_.generation != generation) {
      const Request request = request_;
      lock.unlock();
      Failure failure;
      failed = !decoder_->Seek(request.target, failure);
      if (failed) {
        failedGeneration_.store(request.generation & Playhead::kGenerationMask, std::memory_order_release);
        std::fprintf(stderr, "zentova audio: playback stops, cannot go to frame %lld: %s\n",
                     static_cast<long long>(request.target), failure.text.c_str());
      }
      lock.lock();
      generation = request.generation;
      continue;
    }
    BlockRing::Block* block = failed || decoder_->positionFrames() >= lengthFrames_ ? nullptr : ring.Writable();
    if (!block) {
      // A full ring gets room as the device plays: look again soon. Otherwise wait for a
      // request (a seek, playback starting, the end).
      const bool playing = Playhead::Unpack(playhead_.load(std::memory_order_acquire)).activity == casPlaying;
      if (playing && !failed && decoder_->positionFrames() < lengthFrames_)
        requestChanged_.wait_for(lock, kFullRingPoll);
      else
        requestChanged_.wait(lock);
      continue;
    }
    lock.unlock();
    block->generation = generation;
    block->start = decoder_->positionFrames();
    block->frames = decoder_->Read(std::span(block->data, ring.blockBytes()));
    if (block->frames > 0) {
      ring.Publish();
    } else {
      // The decoder keeps to its length, so this does not happen; should it, playback
      // must not wait for audio that never comes.
      failed = true;
      failedGeneration_.store(generation & Playhead::kGenerationMask, std::memory_order_release);
      std::fprintf(stderr, "zentova audio: playback stops, no audio after frame %lld\n",
                   static_cast<long long>(block->start));
    }
    lock.lock();
  }
}

void SDLCALL Stream::Feed(void* userdata, Uint8* data, int length) {
  static_cast<Stream*>(userdata)->FillOutput(
      std::span(reinterpret_cast<std::byte*>(data), static_cast<std::size_t>(std::max(length, 0))));
}

// The device callback: copies what the reader has decoded for the current position and
// never waits. What it copied counts only if the playhead has not moved meanwhile.
void Stream::FillOutput(std::span<std::byte> out) {
  const auto frameBytes = static_cast<std::size_t>(bytesPerFrame_);
  const std::int64_t wanted = static_cast<std::int64_t>(out.size() / frameBytes);
  std::int64_t copied = 0;
  std::uint64_t word = playhead_.load(std::memory_order_acquire);
  const Playhead head = Playhead::Unpack(word);
  if (head.activity == casPlaying && playback_) {
    BlockRing& ring = playback_->ring;
    std::size_t index = ring.first();
    std::int64_t consumed = playback_->consumedFrames;
    while (copied < wanted) {
      const BlockRing::Block* block = ring.Peek(index);
      if (!block) break;  // the reader is behind: silence for the rest
      if ((block->generation & Playhead::kGenerationMask) != head.generation) {
        ++index;  // decoded for an earlier position
        consumed = 0;
        continue;
      }
      const std::int64_t n = std::min(wanted - copied, block->frames - consumed);
      std::memcpy(out.data() + static_cast<std::size_t>(copied) * frameBytes,
                  block->data + static_cast<std::size_t>(consumed) * frameBytes,
                  static_cast<std::size_t>(n) * frameBytes);
      copied += n;
      consumed += n;
      if (consumed == block->frames) {
        ++index;
        consumed = 0;
      }
    }
    Playhead next = head;
    next.frame += copied;
    const bool gaveUp = copied == 0 && !ring.Peek(index) &&
                        failedGeneration_.load(std::memory_order_acquire) == head.generation;
    if (next.frame >= lengthFrames_ || gaveUp) next.activity = casStopped;
    if (index != ring.first() || consumed != playback_->consumedFrames || next.Pack() != word) {
      if (playhead_.compare_exchange_strong(word, next.Pack(), std::memory_order_acq_rel)) {
        ring.Release(index);
        playback_->consumedFrames = consumed;
      } else {
        copied = 0;  // paused, stopped or moved meanwhile: none of it is played
      }
    }
  }
  std::memset(out.data() + static_cast<std::size_t>(copied) * frameBytes, 0,
              out.size() - static_cast<std::size_t>(copied) * frameBytes);
}

}  // namespace zentova::audio::detail
