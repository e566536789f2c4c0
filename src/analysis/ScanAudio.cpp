// The scan of a file: decoding it lane by lane on the threads a budget lends, and joining
// what the lanes found.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "analysis/DetectSilence.h"
#include "audio/AudioLibrary.h"

namespace zentova {

namespace {

// Lanes are at least this long (95 s at 44.1 kHz), and a file has at most kMaxLanes: every
// lane opens the file anew, which costs a little more the longer the file is.
constexpr std::int64_t kMinLaneFrames = std::int64_t{1} << 22;
constexpr std::int64_t kMaxLanes = 8;

constexpr std::uint32_t kBlockBytes = 409600;

// A decoding stream, freed on every path.
class DecodeStream {
 public:
  explicit DecodeStream(const std::filesystem::path& file)
      : handle_(audio::StreamCreateFile(file, audio::sfDecode | audio::sfFloat | audio::sfPrescan)) {}
  ~DecodeStream() {
    if (handle_) audio::StreamFree(handle_);
  }
  DecodeStream(const DecodeStream&) = delete;
  DecodeStream& operator=(const DecodeStream&) = delete;
  audio::HSTREAM get() const { return handle_; }

 private:
  audio::HSTREAM handle_;
};

// Threads taken from a budget, given back on every path.
class BorrowedThreads {
 public:
  BorrowedThreads(TThreadBudget& budget, int wanted) : budget_(budget), count_(budget.Take(wanted)) {}
  ~BorrowedThreads() { budget_.Give(count_); }
  BorrowedThreads(const BorrowedThreads&) = delete;
  BorrowedThreads& operator=(const BorrowedThreads&) = delete;
  int count() const { return count_; }

 private:
  TThreadBudget& budget_;
  int count_;
};

struct FileShape {
  int channels = 0;
  int sampleRate = 0;
  std::int64_t frames = 0;
  bool seeksDirectly = false;
};

// Reads the lane's frames from `stream` (placed at the lane's start first, unless it begins
// the file) into the lane, block by block, counting them in `done` and calling `afterBlock`
// after each. False when the stream fails to deliver them: a position it cannot take, or
// reads that keep returning nothing before the lane's end.
template <typename AfterBlock>
bool ReadLane(audio::HSTREAM stream, LoudPartLane& lane, int channels, std::vector<float>& buffer,
              std::atomic<std::int64_t>& done, AfterBlock&& afterBlock) {
  const std::uint32_t frameBytes = 4u * static_cast<std::uint32_t>(channels);
  if (lane.Begin() > 0 && !audio::ChannelSetPosition(stream, lane.Begin() * frameBytes)) return false;
  const std::int64_t blockFrames = kBlockBytes / frameBytes;
  buffer.resize(static_cast<std::size_t>(blockFrames) * static_cast<std::size_t>(channels));
  // The file's first frame is read on its own, as the scan has always read it.
  bool first = lane.Begin() == 0;
  // A decoder that fails keeps no stream alive: after a few reads that give nothing, the lane
  // ends rather than spin.
  int emptyReads = 0;
  while (lane.NextFrame() < lane.End()) {
    const std::int64_t wanted = first ? 1 : std::min(blockFrames, lane.End() - lane.NextFrame());
    const std::int64_t n = audio::ChannelGetData(stream, buffer.data(), static_cast<std::uint32_t>(wanted * frameBytes));
    if (n < static_cast<std::int64_t>(frameBytes)) {
      if (++emptyReads == 3) return false;
      continue;
    }
    emptyReads = 0;
    first = false;
    const std::int64_t frames = n / frameBytes;
    lane.Frames(std::span<const float>(buffer.data(), static_cast<std::size_t>(frames) * channels));
    done.fetch_add(frames, std::memory_order_relaxed);
    afterBlock();
  }
  return true;
}

// Scans the lanes on the calling thread, or on it and the threads borrowed from `budget`.
// `first` is the stream already open at the file's start, which the first lane reads; every
// other lane opens its own. False when a lane could not be read completely (the lanes are
// then of no use).
bool ScanLanes(const std::filesystem::path& fileName, audio::HSTREAM first, const FileShape& shape,
               std::vector<LoudPartLane>& lanes, TThreadBudget& budget, const TScanProgressCallback& progress) {
  std::atomic<std::int64_t> done{0};
  std::atomic<bool> failed{false};
  const std::thread::id caller = std::this_thread::get_id();
  auto report = [&] {
    if (!progress || std::this_thread::get_id() != caller) return;
    const double length = static_cast<double>(shape.frames);
    const double position = static_cast<double>(done.load(std::memory_order_relaxed));
    progress(length > 0 ? static_cast<int>(std::trunc(position / length * 100.0)) : 100);
  };
  BorrowedThreads helpers(budget, static_cast<int>(lanes.size()) - 1);
  TInOrderSteps steps;
  steps.start = [&](std::size_t) { return !failed; };
  steps.work = [&](std::size_t i, TThreadBudget&) {
    std::vector<float> buffer;
    bool ok = false;
    if (i == 0) {
      ok = ReadLane(first, lanes[i], shape.channels, buffer, done, report);
    } else {
      DecodeStream stream(fileName);
      ok = stream.get() && ReadLane(stream.get(), lanes[i], shape.channels, buffer, done, report);
    }
    if (!ok) failed = true;
  };
  steps.finish = [&](std::size_t) { return !failed; };
  steps.wait = report;
  steps.waitIntervalMs = 50;
  RunInOrder(lanes.size(), helpers.count() + 1, steps);
  if (helpers.count() > 0) report();
  return !failed;
}

std::vector<LoudPartLane> MakeLanes(const FileShape& shape, std::vector<std::int64_t> starts, double minSilenceLength,
                                    double threshold) {
  std::erase_if(starts, [&](std::int64_t s) { return s <= 0 || s >= shape.frames; });
  starts.push_back(0);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  std::vector<LoudPartLane> lanes;
  lanes.reserve(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::int64_t end = i + 1 < starts.size() ? starts[i + 1] : shape.frames;
    lanes.emplace_back(shape.channels, shape.sampleRate, minSilenceLength, threshold, starts[i], end);
  }
  return lanes;
}

}  // namespace

std::vector<std::int64_t> DefaultLaneStarts(std::int64_t lengthFrames, bool seeksDirectly) {
  const std::int64_t count = seeksDirectly ? std::clamp(lengthFrames / kMinLaneFrames, std::int64_t{1}, kMaxLanes) : 1;
  std::vector<std::int64_t> starts;
  for (std::int64_t i = 0; i < count; ++i) starts.push_back(lengthFrames / count * i);
  return starts;
}

TAudioSegments ScanAudioForLoudParts(const std::filesystem::path& fileName, double minSilenceLength,
                                     double threshold, double prependLength, double appendLength,
                                     const TScanProgressCallback& progress, TScanFileInfo* fileInfo,
                                     const TScanWork& work) {
  TScanFileInfo unused;
  TScanFileInfo& about = fileInfo ? *fileInfo : unused;
  about = TScanFileInfo{};
  FileShape shape;
  std::vector<TLoudSpan> spans;
  {
    DecodeStream stream(fileName);
    audio::ChannelInfo info;
    if (!stream.get() || !audio::ChannelGetInfo(stream.get(), info) || info.channels <= 0 || info.frequency <= 0) {
      about.error = audio::ErrorGetText();
      return {};
    }
    shape.channels = info.channels;
    shape.sampleRate = info.frequency;
    shape.seeksDirectly = info.seeksDirectly;
    shape.frames = std::max<std::int64_t>(audio::ChannelGetLength(stream.get()), 0) / (4 * shape.channels);
    about.opened = true;
    about.length = audio::ChannelBytes2Seconds(stream.get(), shape.frames * 4 * shape.channels);
    about.channels = shape.channels;
    about.sampleRate = shape.sampleRate;

    TThreadBudget& budget = work.threads ? *work.threads : TThreadBudget::Machine();
    std::vector<LoudPartLane> lanes =
        MakeLanes(shape, work.laneStarts.empty() ? DefaultLaneStarts(shape.frames, shape.seeksDirectly) : work.laneStarts,
                  minSilenceLength, threshold);
    const bool complete = ScanLanes(fileName, stream.get(), shape, lanes, budget, progress);
    if (!complete && lanes.size() > 1) {
      // A lane's stream failed where one pass may not: scan the file again in one pass, which
      // keeps what it could read as the scan always has.
      lanes = MakeLanes(shape, {}, minSilenceLength, threshold);
      DecodeStream again(fileName);
      if (again.get()) ScanLanes(fileName, again.get(), shape, lanes, budget, progress);
    }
    spans = JoinLanes(lanes);
  }
  TAudioSegments result = SegmentsFromSpans(spans, shape.sampleRate);
  WidenAndClipSegments(result, prependLength, appendLength, about.length);
  if (progress) progress(0);
  return result;
}

}  // namespace zentova
