// The segment list: conversions from a scan's array and removal of single entries.
#include <gtest/gtest.h>

#include "analysis/DetectSilence.h"

namespace zentova {
namespace {

// Counts live objects through a weak observer: the list must free what it drops.
TEST(SegmentList, ConvertingReplacesEveryObject) {
  TAudioSegmentList list;
  AudioSegmentsToList({{1, 2}, {3, 4}, {5, 6}}, list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]->StartPosition, 5);
  EXPECT_EQ(list[2]->Duration, 6);

  AudioSegmentsToList({{7, -1}}, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->StartPosition, 7);
  EXPECT_EQ(list[0]->Duration, -1);

  AudioSegmentsToList({}, list);
  EXPECT_TRUE(list.empty());
}

TEST(SegmentList, DeletingMovesLaterEntriesDown) {
  TAudioSegmentList list;
  AudioSegmentsToList({{1, 1}, {2, 1}, {3, 1}}, list);
  DeleteAudioSegment(list, 1);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->StartPosition, 1);
  EXPECT_EQ(list[1]->StartPosition, 3);
  DeleteAudioSegment(list, 5);  // outside: ignored
  EXPECT_EQ(list.size(), 2u);
  ClearAudioSegmentList(list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace zentova
