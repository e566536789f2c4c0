// The waveform's sizing (budget, step, room) and the peak sampler, checked against a literal
// bucket-by-bucket transcription on random audio split into random reads.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "WaveformReference.h"
#include "analysis/WaveformSampling.h"

namespace zentova {
namespace {

struct StepCase {
  std::int64_t frames;
  std::uint32_t budget;
  std::int64_t step;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.frames << " frames, budget " << c.budget; }

class DecimationStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(DecimationStepTest, FramesOverBudgetPlusAHalfRoundedHalfToEven) {
  const StepCase c = GetParam();
  EXPECT_EQ(DecimationStep(c.frames, c.budget), c.step);
  // The lanes hold frames div step values, with a fifth more room than that.
  const std::int64_t values = c.frames / c.step;
  EXPECT_EQ(PreallocatedLaneLength(c.frames, c.step), RoundHalfEven(values * 1.2));
  EXPECT_GE(PreallocatedLaneLength(c.frames, c.step), values);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecimationStepTest,
                         ::testing::Values(StepCase{441000, 6000000, 1},      // short file, largest budget: every frame
                                           StepCase{500000, 250000, 2},       // twice the budget: 2.5 goes to 2
                                           StepCase{750000, 250000, 4},       // three times: 3.5 goes to 4
                                           StepCase{158760000, 250000, 636},  // one hour of 44.1 kHz, default budget
                                           StepCase{0, 250000, 1},            // empty stream
                                           StepCase{1, 1, 2}));               // the smallest budget still divides

TEST(PerLaneVertexBudgetTest, PositionTimesAQuarterMillionSharedByTheLanes) {
  EXPECT_EQ(PerLaneVertexBudget(2, 2), 250000u);
  EXPECT_EQ(PerLaneVertexBudget(1, 1), 250000u);
  EXPECT_EQ(PerLaneVertexBudget(1, 6), 41666u);
  EXPECT_EQ(PerLaneVertexBudget(48, 1), 12000000u);
  EXPECT_EQ(PerLaneVertexBudget(48, 6), 2000000u);
  EXPECT_EQ(PerLaneVertexBudget(1, 1000000), 1u);  // never 0
}

TEST(RoundHalfEvenTest, HalvesGoToTheEvenNeighbour) {
  const std::pair<double, std::int64_t> cases[] = {{0.5, 0},    {1.5, 2},  {2.5, 2},   {3.5, 4}, {2.4999, 2},
                                                   {2.5001, 3}, {-0.5, 0}, {-1.5, -2}, {7.0, 7}};
  for (const auto& [value, rounded] : cases) EXPECT_EQ(RoundHalfEven(value), rounded) << value;
}

struct SamplerCase {
  int channels;
  std::int64_t step;
  std::int64_t frames;
};
void PrintTo(const SamplerCase& c, std::ostream* os) {
  *os << c.channels << " channels, step " << c.step << ", " << c.frames << " frames";
}

class PeakSamplerTest : public ::testing::TestWithParam<SamplerCase> {};

TEST_P(PeakSamplerTest, EqualsTheLiteralRuleWhateverTheReads) {
  const SamplerCase c = GetParam();
  std::mt19937 random(static_cast<unsigned>(c.channels * 7919 + c.step));
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> samples(static_cast<std::size_t>(c.frames * c.channels));
  for (float& s : samples) s = value(random) * value(random);  // mostly quiet, some peaks
  samples[samples.size() / 3] = std::numeric_limits<float>::quiet_NaN();
  samples[samples.size() / 2] = -1.0f;
  const auto expected = ReferencePeaks(samples, c.channels, c.step);

  // Lanes with the room the window gives them, and guard values after it.
  const std::int64_t room = PreallocatedLaneLength(c.frames, c.step);
  std::vector<std::vector<float>> memory(static_cast<std::size_t>(c.channels), std::vector<float>(room + 4, 42.0f));
  std::vector<std::span<float>> lanes;
  for (auto& m : memory) lanes.emplace_back(m.data(), static_cast<std::size_t>(room));
  TPeakSampler sampler(c.step, lanes);
  std::uniform_int_distribution<std::int64_t> readFrames(0, 3 * c.step + 5);
  for (std::int64_t f = 0; f < c.frames;) {
    const std::int64_t n = std::min(readFrames(random), c.frames - f);
    sampler.Frames(std::span<const float>(samples).subspan(static_cast<std::size_t>(f * c.channels),
                                                           static_cast<std::size_t>(n * c.channels)));
    f += n;
  }
  sampler.Finish();

  ASSERT_EQ(sampler.Taken(), c.frames / c.step);
  for (int ch = 0; ch < c.channels; ++ch) {
    const std::vector<float> got(memory[ch].begin(), memory[ch].begin() + sampler.Taken());
    EXPECT_EQ(got, expected[ch]) << "channel " << ch;
    for (std::int64_t i = room; i < room + 4; ++i) EXPECT_EQ(memory[ch][i], 42.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PeakSamplerTest,
                         ::testing::Values(SamplerCase{1, 1, 1000}, SamplerCase{2, 1, 999}, SamplerCase{1, 636, 100000},
                                           SamplerCase{2, 2, 10001}, SamplerCase{2, 636, 200000},
                                           SamplerCase{3, 7, 5000}, SamplerCase{4, 3, 5000}, SamplerCase{5, 13, 7001},
                                           SamplerCase{6, 11, 20003}, SamplerCase{7, 9, 6000}, SamplerCase{8, 5, 4000},
                                           SamplerCase{9, 4, 3001}));

TEST(PeakSamplerTest, AClickShorterThanAStepShowsWithItsSign) {
  // Silence with one sample of -0.9 in the middle of the third bucket: taking every step-th
  // frame would show nothing there.
  constexpr std::int64_t kStep = 100;
  std::vector<float> samples(10 * kStep, 0.0f);
  samples[2 * kStep + 37] = -0.9f;
  std::vector<float> lane(12, 0.0f);
  TPeakSampler sampler(kStep, {std::span<float>(lane)});
  sampler.Frames(samples);
  sampler.Finish();
  ASSERT_EQ(sampler.Taken(), 10);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(lane[i], i == 2 ? -0.9f : 0.0f) << i;
}

TEST(PeakSamplerTest, NeverWritesPastTheLanesWhenTheStreamRunsLong) {
  // A stream that delivers more than its length promised: the surplus is folded into the last
  // value (so its peaks still show), never written past the room.
  std::vector<float> memory(6, 42.0f);
  TPeakSampler sampler(2, {std::span<float>(memory.data(), 4)});
  const std::vector<float> samples = {0.1f, 0.2f, 0.0f, 0.3f, 0.0f, -0.1f, 0.0f, 0.2f, 0.0f, -0.7f, 0.5f, 0.0f, 0.8f};
  sampler.Frames(samples);
  sampler.Finish();
  EXPECT_EQ(sampler.Taken(), 4);
  EXPECT_EQ(memory, (std::vector<float>{0.2f, 0.3f, -0.1f, 0.8f, 42.0f, 42.0f}));
}

}  // namespace
}  // namespace zentova
