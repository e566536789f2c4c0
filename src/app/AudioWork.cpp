#include "app/AudioWork.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <system_error>

#include "analysis/WaveformSampling.h"

namespace zentova::app {

namespace {

// Frames read from the file at a time while the waveform is sampled.
constexpr std::int64_t kSamplingReadFrames = 1048576;

// Raised from a scan's progress callback to end the scan early.
struct ScanStopped {};

}  // namespace

TLoadedAudio LoadAudioForDisplay(const std::filesystem::path& file, int budgetPosition, std::stop_token stop,
                                 const TPercentCallback& progress) {
  TLoadedAudio loaded;
  loaded.channel = TOwnedStream(audio::StreamCreateFile(file, audio::sfFloat | audio::sfPrescan));
  if (!loaded.channel) return loaded;
  audio::ChannelInfo info;
  audio::ChannelGetInfo(loaded.channel.Get(), info);
  loaded.channels = std::max(info.channels, 1);
  loaded.perLaneBudget = PerLaneVertexBudget(budgetPosition, loaded.channels);

  const TDecodingStream stream(file);
  if (!stream.IsOpen() || stream.Channels() != loaded.channels) return loaded;  // the lanes stay empty
  const std::int64_t step = DecimationStep(stream.Frames(), loaded.perLaneBudget);
  // Every lane gets its room up front; the peaks go straight into it.
  const auto room = static_cast<std::size_t>(PreallocatedLaneLength(stream.Frames(), step));
  loaded.lanes.assign(static_cast<std::size_t>(loaded.channels), std::vector<float>(room));
  std::vector<std::span<float>> lanes(loaded.lanes.begin(), loaded.lanes.end());
  TPeakSampler sampler(step, std::move(lanes));
  std::vector<float> buffer(static_cast<std::size_t>(loaded.channels * kSamplingReadFrames));
  SampleStreamIntoLanes(stream.Handle(), sampler, buffer, [&](double fraction) {
    if (progress) progress(static_cast<int>(std::trunc(fraction * 100)));
    return !stop.stop_requested();
  });
  if (stop.stop_requested()) {
    TLoadedAudio stopped;
    stopped.stopped = true;
    return stopped;  // the playback stream and the lanes go
  }
  for (std::vector<float>& lane : loaded.lanes) {
    lane.resize(static_cast<std::size_t>(sampler.Taken()));
    lane.shrink_to_fit();
  }
  loaded.sampled = true;
  loaded.length = stream.Length();
  return loaded;
}

TScanOutcome ScanLoadedAudio(const std::filesystem::path& file, const TScanParameters& p, std::stop_token stop,
                             const TPercentCallback& progress) {
  TScanOutcome outcome;
  try {
    outcome.segments = ScanAudioForLoudParts(
        file, p.MinSilenceLength, p.Threshold, p.PrependLength, p.AppendLength,
        [&](int percent) {
          if (stop.stop_requested()) throw ScanStopped{};
          if (progress) progress(percent);
        },
        &outcome.info);
  } catch (const ScanStopped&) {
    outcome = TScanOutcome{};
    outcome.stopped = true;
  }
  return outcome;
}

TFileLength ReadAudioFileLength(const std::filesystem::path& file) {
  TFileLength result;
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (!std::filesystem::exists(status)) {
    result.error = "file not found";
    return result;
  }
  if (!std::filesystem::is_regular_file(status)) {
    result.error = "not a file";
    return result;
  }
  const TOwnedStream stream(audio::StreamCreateFile(file, audio::sfDecode | audio::sfPrescan));
  if (!stream) {
    result.error = audio::ErrorGetText();
    return result;
  }
  result.listed = true;
  result.seconds = audio::ChannelBytes2Seconds(stream.Get(), audio::ChannelGetLength(stream.Get()));
  return result;
}

}  // namespace zentova::app
