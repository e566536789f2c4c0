// The library's handle table, error reporting and output device set-up. Streams are kept
// as shared_ptr in a table guarded by a mutex: a call looks its stream up, copies the
// pointer and works on it without the table lock, so a stream freed by one thread stays
// alive until a call on another thread that still uses it has returned.

#include "audio/AudioLibrary.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "audio/Decoder.h"
#include "audio/Stream.h"

namespace zentova::audio {

using detail::Failure;
using detail::Stream;

namespace {

struct Library {
  std::mutex tableMutex;
  std::unordered_map<HSTREAM, std::shared_ptr<Stream>> streams;
  HSTREAM nextHandle = 1;

  // Taken before a stream's call mutex, never after it.
  std::mutex outputMutex;
  bool outputReady = false;
  std::string deviceName;  // empty: the default device
};

Library& TheLibrary() {
  static Library library;
  return library;
}

thread_local Failure t_error;

void Succeed() {
  t_error.code = aeOk;
  t_error.text.clear();
}

void SetError(Failure failure) { t_error = std::move(failure); }

void SetError(ErrorCode code, std::string text) { SetError(Failure{code, std::move(text)}); }

std::shared_ptr<Stream> Find(HSTREAM handle) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.tableMutex);
  auto it = library.streams.find(handle);
  if (it != library.streams.end()) return it->second;
  SetError(aeHandle, "invalid stream handle " + std::to_string(handle));
  return nullptr;
}

// Runs a stream's call under its call mutex and reports the outcome.
bool CallOnStream(HSTREAM handle, bool (Stream::*call)(Failure&)) {
  auto stream = Find(handle);
  if (!stream) return false;
  std::lock_guard lock(stream->callMutex());
  Failure failure;
  if (!((*stream).*call)(failure)) return SetError(std::move(failure)), false;
  Succeed();
  return true;
}

void QuietFfmpeg() {
  // Damaged files make decoders complain on every packet; the library reports failures
  // through its own error state instead.
  static std::once_flag once;
  std::call_once(once, [] {
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_FATAL);
  });
}

}  // namespace

bool Init(int device, int frequency) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.outputMutex);
  if (library.outputReady) return Succeed(), true;
  if (device == 0 || device < -1 || frequency <= 0)
    return SetError(aeIllegalParam, "invalid device or frequency"), false;
  // The host program handles its own signals.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    return SetError(aeDevice, std::string("no audio output: ") + SDL_GetError()), false;

  std::string name;
  if (device > 0) {
    const char* found = device <= SDL_GetNumAudioDevices(0) ? SDL_GetAudioDeviceName(device - 1, 0) : nullptr;
    if (!found) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return SetError(aeIllegalParam, "no output device " + std::to_string(device)), false;
    }
    name = found;
  }
  // Make sure the device can be opened at all.
  SDL_AudioSpec wanted{};
  wanted.freq = frequency;
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 2;
  wanted.samples = 1024;
  const SDL_AudioDeviceID probe =
      SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &wanted, nullptr, SDL_AUDIO_ALLOW_ANY_CHANGE);
  if (!probe) {
    std::string reason = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return SetError(aeDevice, "cannot open the output device: " + reason), false;
  }
  SDL_CloseAudioDevice(probe);
  library.deviceName = std::move(name);
  library.outputReady = true;
  Succeed();
  return true;
}

void Free() {
  Library& library = TheLibrary();
  std::vector<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(library.tableMutex);
    for (auto& [handle, stream] : library.streams) streams.push_back(std::move(stream));
    library.streams.clear();
  }
  std::lock_guard output(library.outputMutex);
  for (auto& stream : streams) {
    std::lock_guard call(stream->callMutex());
    stream->CloseOutput();
  }
  if (library.outputReady) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    library.outputReady = false;
  }
  Succeed();
}

HSTREAM StreamCreateFile(const std::filesystem::path& file, std::uint32_t flags) {
  QuietFfmpeg();
  Failure failure;
  const auto type = (flags & sfFloat) ? detail::SampleType::Float32 : detail::SampleType::Int16;
  auto decoder = detail::Decoder::Open(file, type, failure);
  if (!decoder) return SetError(std::move(failure)), 0;
  const bool playable = (flags & sfDecode) == 0;
  if (playable && decoder->lengthFrames() > Stream::kMaxPlayableFrames)
    return SetError(aeFormat, "too long to be played: " + file.string()), 0;
  auto stream = std::make_shared<Stream>(std::move(decoder), playable);

  Library& library = TheLibrary();
  std::lock_guard lock(library.tableMutex);
  // Handles are not reused soon, so a stale handle fails instead of reaching a new stream.
  HSTREAM handle = 0;
  do {
    handle = library.nextHandle++;
  } while (handle == 0 || library.streams.count(handle));
  library.streams.emplace(handle, std::move(stream));
  Succeed();
  return handle;
}

bool StreamFree(HSTREAM handle) {
  Library& library = TheLibrary();
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard lock(library.tableMutex);
    auto it = library.streams.find(handle);
    if (it == library.streams.end())
      return SetError(aeHandle, "invalid stream handle " + std::to_string(handle)), false;
    stream = std::move(it->second);
    library.streams.erase(it);
  }
  {
    std::lock_guard call(stream->callMutex());
    stream->CloseOutput();
  }
  Succeed();
  return true;
}

bool ChannelGetInfo(HSTREAM handle, ChannelInfo& info) {
  auto stream = Find(handle);
  if (!stream) return false;
  info.frequency = stream->sampleRate();
  info.channels = stream->channels();
  info.bitsPerSample = stream->bitsPerSample();
  info.codec = stream->codecName();
  info.seeksDirectly = stream->seeksDirectly();
  Succeed();
  return true;
}

std::int64_t ChannelGetLength(HSTREAM handle) {
  auto stream = Find(handle);
  if (!stream) return -1;
  Succeed();
  return stream->lengthFrames() * stream->bytesPerFrame();
}

double ChannelBytes2Seconds(HSTREAM handle, std::int64_t bytes) {
  auto stream = Find(handle);
  if (!stream) return -1;
  if (bytes < 0) return SetError(aeIllegalParam, "negative byte count"), -1;
  Succeed();
  // One division, so that whole frames give exactly frames / rate.
  return static_cast<double>(bytes) / (static_cast<double>(stream->bytesPerFrame()) * stream->sampleRate());
}

std::int64_t ChannelSeconds2Bytes(HSTREAM handle, double seconds) {
  auto stream = Find(handle);
  if (!stream) return -1;
  const double frames = seconds * stream->sampleRate();
  const double limit = static_cast<double>(std::numeric_limits<std::int64_t>::max() / stream->bytesPerFrame());
  if (!std::isfinite(seconds) || seconds < 0 || frames >= limit)
    return SetError(aeIllegalParam, "invalid time in seconds"), -1;
  // The frame that holds the time; a time that is a frame's own (up to rounding in the
  // double) gives that frame, so that seconds of a whole frame count convert back to it.
  const double nearest = std::nearbyint(frames);
  const double whole = std::fabs(frames - nearest) <= std::max(1e-9, frames * 1e-12) ? nearest : std::floor(frames);
  Succeed();
  return static_cast<std::int64_t>(whole) * stream->bytesPerFrame();
}

std::int64_t ChannelGetData(HSTREAM handle, void* buffer, std::uint32_t length) {
  auto stream = Find(handle);
  if (!stream) return -1;
  if (stream->playable())
    return SetError(aeIllegalParam, "data can only be read from a decoding stream"), -1;
  if (!buffer && length > 0) return SetError(aeIllegalParam, "no buffer"), -1;
  std::lock_guard call(stream->callMutex());
  const std::int64_t frames = stream->Read(std::span(static_cast<std::byte*>(buffer), length));
  Succeed();
  return frames * stream->bytesPerFrame();
}

int ChannelIsActive(HSTREAM handle) {
  auto stream = Find(handle);
  if (!stream) return casStopped;
  Succeed();
  return stream->activity();
}

std::int64_t ChannelGetPosition(HSTREAM handle) {
  auto stream = Find(handle);
  if (!stream) return -1;
  Succeed();
  return stream->positionFrames() * stream->bytesPerFrame();
}

bool ChannelSetPosition(HSTREAM handle, std::int64_t bytes) {
  auto stream = Find(handle);
  if (!stream) return false;
  if (bytes < 0 || bytes / stream->bytesPerFrame() > stream->lengthFrames())
    return SetError(aeIllegalParam, "position outside the stream"), false;
  std::lock_guard call(stream->callMutex());
  Failure failure;
  if (!stream->SetPosition(bytes / stream->bytesPerFrame(), failure)) return SetError(std::move(failure)), false;
  Succeed();
  return true;
}

bool ChannelPlay(HSTREAM handle, bool restart) {
  auto stream = Find(handle);
  if (!stream) return false;
  Library& library = TheLibrary();
  std::lock_guard output(library.outputMutex);
  if (stream->playable() && !library.outputReady)
    return SetError(aeInit, "the audio output is not initialised"), false;
  std::lock_guard call(stream->callMutex());
  Failure failure;
  if (!stream->Play(restart, library.deviceName.empty() ? nullptr : library.deviceName.c_str(), failure))
    return SetError(std::move(failure)), false;
  Succeed();
  return true;
}

bool ChannelPause(HSTREAM handle) { return CallOnStream(handle, &Stream::Pause); }

bool ChannelStop(HSTREAM handle) { return CallOnStream(handle, &Stream::Stop); }

int ErrorGetCode() { return t_error.code; }

std::string ErrorGetText() { return t_error.text; }

}  // namespace zentova::audio
