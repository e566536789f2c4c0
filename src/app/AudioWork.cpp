/*
 * Loads, scans and measures audio files for the window's worker threads. A load opens a float
 * playback stream and sizes the per-lane vertex budget from its channel count. It then decodes the
 * file once into peaks and a silence index, derives the automatic threshold from the index and
 * reads the chapters. A scan answers from that index, or decodes the file again when there is
 * none. Both wrap the stop token in an AbortFlag, whose atomic the analysis library polls, and
 * both discard their results once it is set.
 */
#include "app/AudioWork.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>

#include "analysis/DecodeOnce.h"
#include "analysis/WaveformSampling.h"
#include "mp4cut/ChapterParts.h"

namespace zentova::app {

namespace {

// An abort flag for the analysis library, set when the stop token is.
class AbortFlag {
 public:
  explicit AbortFlag(std::stop_token stop) : callback_(std::move(stop), [this] { flag_ = true; }) {}
  // The returned TScanWork points at flag_, so it must not be used after this AbortFlag is gone.
  TScanWork Work() const {
    TScanWork work;
    work.abort = &flag_;
    return work;
  }
  bool IsSet() const { return flag_; }

 private:
  std::atomic<bool> flag_{false};
  std::stop_callback<std::function<void()>> callback_;  // last: it may set the flag at once
};

}  // namespace

TLoadedAudio LoadAudioForDisplay(const std::filesystem::path& file, int budgetPosition, double minSilence,
                                 std::stop_token stop,
                                 const TPercentCallback& progress) {
  TLoadedAudio loaded;
  loaded.channel = TOwnedStream(audio::StreamCreateFile(file, audio::sfFloat | audio::sfPrescan));
  if (!loaded.channel) return loaded;
  audio::ChannelInfo info;
  audio::ChannelGetInfo(loaded.channel.Get(), info);
  // A reported channel count of 0 becomes 1, so PerLaneVertexBudget never divides by zero.
  loaded.channels = std::max(info.channels, 1);
  loaded.perLaneBudget = PerLaneVertexBudget(budgetPosition, loaded.channels);

  const AbortFlag abort(stop);
  TDecodedFile decoded = DecodeFileOnce(file, loaded.perLaneBudget, progress, abort.Work());
  // The flag is checked as well as decoded.aborted, so a stop that lands just after decoding
  // finished still discards the load, playback stream included.
  if (decoded.aborted || abort.IsSet()) {
    TLoadedAudio stopped;
    stopped.stopped = true;
    return stopped;  // the playback stream goes
  }
  // A file that plays but cannot be decoded here keeps empty lanes, and is scanned by decoding.
  if (!decoded.info.opened || decoded.info.channels != loaded.channels) return loaded;
  loaded.sampled = true;
  loaded.length = decoded.byteLength;
  loaded.lanes = std::move(decoded.peaks);
  loaded.index = std::move(decoded.index);
  if (loaded.index) {
    TLevelAnalysis levels = AnalyseLevels(*loaded.index, minSilence);
    loaded.automaticThreshold = levels.threshold;
    loaded.levels = std::move(levels.histogram);
  }
  // Chapter read errors of either library type are only logged; the loaded file is still returned,
  // with no chapters.
  try {
    loaded.chapters = ReadChapterParts(file, decoded.info.length).entries;
  } catch (const mp4tag::TMP4Error& error) {
    // The audio plays and was decoded: the file is shown, without chapters to offer.
    std::fprintf(stderr, "zentova: the chapters of %s cannot be read: %s\n", file.c_str(), error.what());
  } catch (const mp4tag::TStreamError& error) {
    std::fprintf(stderr, "zentova: the chapters of %s cannot be read: %s\n", file.c_str(), error.what());
  }
  return loaded;
}

TScanOutcome ScanLoadedAudio(const std::filesystem::path& file, const std::shared_ptr<const TSilenceIndex>& index,
                             const TScanParameters& p, std::stop_token stop, const TPercentCallback& progress) {
  TScanOutcome outcome;
  const AbortFlag abort(stop);
  // A null index means the file is decoded again by ScanWithParameters.
  zentova::TScanOutcome scan =
      index ? ScanIndexWithParameters(*index, p, progress, abort.Work()) : ScanWithParameters(file, p, progress, abort.Work());
  outcome.segments = std::move(scan.segments);
  outcome.info = std::move(scan.info);
  outcome.report = std::move(scan.report);
  // The flag is checked after the scan, so a stop at any point during it clears segments, info and
  // report alike.
  if (abort.IsSet()) {
    outcome = TScanOutcome{};
    outcome.stopped = true;
  }
  return outcome;
}

TFileLength ReadAudioFileLength(const std::filesystem::path& file) {
  TFileLength result;
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  // status is called with an error code, so a path that cannot be examined has an unknown status
  // and is reported as "file not found".
  if (!std::filesystem::exists(status)) {
    result.error = "file not found";
    return result;
  }
  if (!std::filesystem::is_regular_file(status)) {
    result.error = "not a file";
    return result;
  }
  // A decode-only stream, opened just to read the length and freed by TOwnedStream on return.
  const TOwnedStream stream(audio::StreamCreateFile(file, audio::sfDecode | audio::sfPrescan));
  if (!stream) {
    result.error = audio::ErrorGetText();
    return result;
  }
  result.listed = true;
  // The length in bytes is turned into seconds by the library, using the stream's own format.
  result.seconds = audio::ChannelBytes2Seconds(stream.Get(), audio::ChannelGetLength(stream.Get()));
  return result;
}

}  // namespace zentova::app
