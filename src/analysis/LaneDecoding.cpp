#include "analysis/LaneDecoding.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace zentova {

namespace {

// Lanes are at least this long (95 s at 44.1 kHz), and a file has at most kMaxLanes: every
// lane opens the file anew, which costs a little more the longer the file is.
constexpr std::int64_t kMinLaneFrames = std::int64_t{1} << 22;
constexpr std::int64_t kMaxLanes = 8;

constexpr std::uint32_t kBlockBytes = 409600;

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

bool Aborted(const std::atomic<bool>* abort) { return abort && abort->load(std::memory_order_relaxed); }

// Reads the frames [begin, end) from `stream` (placed at `begin` first, unless it is 0) into
// `sink`, block by block, counting them in `done` and calling `afterBlock` after each. False
// when the stream fails to deliver them (a position it cannot take, or reads that keep
// returning nothing before the end) or when `abort` is set.
template <typename Sink, typename AfterBlock>
bool ReadLane(audio::HSTREAM stream, std::int64_t begin, std::int64_t end, int channels, std::vector<float>& buffer,
              std::atomic<std::int64_t>& done, const std::atomic<bool>* abort, Sink&& sink, AfterBlock&& afterBlock) {
  const std::uint32_t frameBytes = 4u * static_cast<std::uint32_t>(channels);
  if (begin > 0 && !audio::ChannelSetPosition(stream, begin * frameBytes)) return false;
  const std::int64_t blockFrames = kBlockBytes / frameBytes;
  buffer.resize(static_cast<std::size_t>(blockFrames) * static_cast<std::size_t>(channels));
  // The file's first frame is read on its own, as the scan has always read it.
  bool first = begin == 0;
  // A decoder that fails keeps no stream alive: after a few reads that give nothing, the lane
  // ends rather than spin.
  int emptyReads = 0;
  std::int64_t next = begin;
  while (next < end) {
    if (Aborted(abort)) return false;
    const std::int64_t wanted = first ? 1 : std::min(blockFrames, end - next);
    const std::int64_t n = audio::ChannelGetData(stream, buffer.data(), static_cast<std::uint32_t>(wanted * frameBytes));
    if (n < static_cast<std::int64_t>(frameBytes)) {
      if (++emptyReads == 3) return false;
      continue;
    }
    emptyReads = 0;
    first = false;
    const std::int64_t frames = std::min<std::int64_t>(n / frameBytes, end - next);
    sink(next, std::span<const float>(buffer.data(), static_cast<std::size_t>(frames) * channels));
    next += frames;
    done.fetch_add(frames, std::memory_order_relaxed);
    afterBlock();
  }
  return true;
}

}  // namespace

bool OpenForLanes(const TDecodingStream& stream, TFileShape& shape, TScanFileInfo& about) {
  about = TScanFileInfo{};
  audio::ChannelInfo info;
  if (!stream.IsOpen() || !audio::ChannelGetInfo(stream.Handle(), info) || info.channels <= 0 || info.frequency <= 0) {
    about.error = audio::ErrorGetText();
    return false;
  }
  shape.channels = info.channels;
  shape.sampleRate = info.frequency;
  shape.seeksDirectly = info.seeksDirectly;
  shape.frames = stream.Length() / (4 * shape.channels);
  about.opened = true;
  about.length = audio::ChannelBytes2Seconds(stream.Handle(), shape.frames * 4 * shape.channels);
  about.channels = shape.channels;
  about.sampleRate = shape.sampleRate;
  return true;
}

std::vector<std::int64_t> DefaultLaneStarts(std::int64_t lengthFrames, bool seeksDirectly) {
  const std::int64_t count = seeksDirectly ? std::clamp(lengthFrames / kMinLaneFrames, std::int64_t{1}, kMaxLanes) : 1;
  std::vector<std::int64_t> starts;
  for (std::int64_t i = 0; i < count; ++i) starts.push_back(lengthFrames / count * i);
  return starts;
}

std::vector<std::int64_t> LaneStartsFor(const TFileShape& shape, std::vector<std::int64_t> starts) {
  if (starts.empty()) starts = DefaultLaneStarts(shape.frames, shape.seeksDirectly);
  std::erase_if(starts, [&](std::int64_t s) { return s <= 0 || s >= shape.frames; });
  starts.push_back(0);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

TLaneOutcome DecodeLanes(const std::filesystem::path& file, audio::HSTREAM first, const TFileShape& shape,
                         std::span<const std::int64_t> starts, TThreadBudget& budget,
                         const TScanProgressCallback& progress, const std::atomic<bool>* abort,
                         const TLaneSink& sink) {
  std::atomic<std::int64_t> done{0};
  std::atomic<bool> failed{false};
  const std::thread::id caller = std::this_thread::get_id();
  auto report = [&] {
    if (!progress || std::this_thread::get_id() != caller) return;
    const double length = static_cast<double>(shape.frames);
    const double position = static_cast<double>(done.load(std::memory_order_relaxed));
    progress(length > 0 ? static_cast<int>(std::trunc(position / length * 100.0)) : 100);
  };
  BorrowedThreads helpers(budget, static_cast<int>(starts.size()) - 1);
  TInOrderSteps steps;
  steps.start = [&](std::size_t) { return !failed && !Aborted(abort); };
  steps.work = [&](std::size_t i, TThreadBudget&) {
    const std::int64_t begin = starts[i];
    const std::int64_t end = i + 1 < starts.size() ? starts[i + 1] : shape.frames;
    auto into = [&](std::int64_t at, std::span<const float> samples) { sink(i, at, samples); };
    std::vector<float> buffer;
    bool ok = false;
    if (i == 0) {
      ok = ReadLane(first, begin, end, shape.channels, buffer, done, abort, into, report);
    } else {
      const TDecodingStream stream(file);
      ok = stream.IsOpen() && ReadLane(stream.Handle(), begin, end, shape.channels, buffer, done, abort, into, report);
    }
    if (!ok) failed = true;
  };
  steps.finish = [&](std::size_t) { return !failed && !Aborted(abort); };
  steps.wait = report;
  steps.waitIntervalMs = 50;
  RunInOrder(starts.size(), helpers.count() + 1, steps);
  if (helpers.count() > 0) report();
  if (Aborted(abort)) return TLaneOutcome::aborted;
  return failed ? TLaneOutcome::failed : TLaneOutcome::complete;
}

}  // namespace zentova
