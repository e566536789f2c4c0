// The display's object model: lists, owners, Index renumbering, the active item, marker
// notifications with veto, sample memory, and the render thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include <QLocale>

#include <QThread>

#include "GraphTestSupport.h"

// Allocation failures are part of what is tested: let the sanitizers' allocators report them
// as the C library does (a null result) instead of stopping the program.
extern "C" __attribute__((used)) const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" __attribute__((used)) const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace zentova::graph::testing {
namespace {

using ModelTest = DisplayTest;

// With no items the active index is -1 and the active item is null. Only the first Add moves it to
// 0, and later Adds leave it there. Clear returns it to -1, so the next Add makes item 0 active
// again.
TEST_F(ModelTest, ActiveIndexFollowsTheFirstAddAndClear) {
  EXPECT_EQ(display->ActiveIndex(), -1);
  EXPECT_EQ(display->ActiveItem(), nullptr);
  TGraphDisplayItem* first = display->Items.Add();
  EXPECT_EQ(display->ActiveIndex(), 0);
  display->Items.Add();
  EXPECT_EQ(display->ActiveIndex(), 0);
  EXPECT_EQ(display->ActiveItem(), first);
  display->Items.Clear();
  EXPECT_EQ(display->ActiveIndex(), -1);
  EXPECT_EQ(display->Items.Count(), 0);
  display->Items.Add();
  EXPECT_EQ(display->ActiveIndex(), 0);
}

// A new item spans length 1 with selection 0..1, but a new graph starts with SelectionEnd 0.
// SetLength moves the item's and its graphs' selection ends to the new length and leaves
// SelectionStart where it was.
TEST_F(ModelTest, NewItemShowsEverythingAndLengthResetsTheSelectionEnd) {
  TGraphDisplayItem* item = display->Items.Add();
  EXPECT_DOUBLE_EQ(item->Length(), 1);
  EXPECT_DOUBLE_EQ(item->Zoom(), 1);
  EXPECT_DOUBLE_EQ(item->Position(), 0);
  EXPECT_DOUBLE_EQ(item->SelectionStart, 0);
  EXPECT_DOUBLE_EQ(item->SelectionEnd, 1);
  TGraphDisplayGraphItem* graph = item->GraphItems.Add();
  EXPECT_DOUBLE_EQ(graph->SelectionEnd, 0);
  item->SelectionStart = 0.25;
  item->SetLength(5000);
  EXPECT_DOUBLE_EQ(item->SelectionStart, 0.25);
  EXPECT_DOUBLE_EQ(item->SelectionEnd, 5000);
  EXPECT_DOUBLE_EQ(graph->SelectionEnd, 5000);
  // Zoom never below 1; position inside the scrollable range.
  item->SetZoom(0.5);
  EXPECT_DOUBLE_EQ(item->Zoom(), 1);
  item->SetZoom(4);
  item->SetPosition(-5);
  EXPECT_DOUBLE_EQ(item->Position(), 0);
  // With length 5000 and zoom 4 the view covers 5000 / 4 = 1250, so the last valid position is
  // 5000 - 1250 = 3750, and 4500 is clamped to it.
  item->SetPosition(4500);
  EXPECT_DOUBLE_EQ(item->Position(), 3750);
}

// AllowSelection is taken from the display when a graph is created. A graph added while
// AllowSelect is false starts unselectable, and one added after it turns true starts selectable.
TEST_F(ModelTest, ElementsReachTheDisplayAndNewGraphsCopyAllowSelect) {
  display->AllowSelect = false;
  TGraphDisplayItem* item = display->Items.Add();
  TGraphDisplayGraphItem* graph = item->GraphItems.Add();
  TGraphDisplayMarker* marker = item->Markers.Add();
  EXPECT_EQ(&graph->Display(), display.get());
  // A graph's owner is its GraphItems list, and that list's owner is the item.
  EXPECT_EQ(&graph->Owner().Owner(), item);
  // A marker reaches the display in four hops, climbing through two list-and-owner pairs.
  EXPECT_EQ(&marker->Owner().Owner().Owner().Owner(), display.get());
  EXPECT_FALSE(graph->AllowSelection);
  display->AllowSelect = true;
  EXPECT_TRUE(item->GraphItems.Add()->AllowSelection);
}

// Deleting the third of four elements leaves the other three, renumbered, in order; the same
// holds for every list type.
TEST_F(ModelTest, DeletionRenumbersEveryList) {
  // Items gets one unnamed item and three named "1" to "3". Graph groups and marker positions run
  // 0..3 and 0, 10, 20, 30, so each deletion at index 2 drops the third entry.
  TGraphDisplayItem* item = display->Items.Add();
  for (int i = 0; i < 3; ++i) display->Items.Add()->Name = QString::number(i + 1);
  for (int i = 0; i < 4; ++i) {
    item->GraphItems.Add()->Group = i;
    AddMarker(item, i * 10.0);
  }
  display->Items.Delete(2);
  item->GraphItems.Delete(2);
  // Only marker deletion returns a result, because a marker handler may veto it. No OnMarkerChange
  // handler is set here, so it succeeds.
  EXPECT_TRUE(item->Markers.Delete(2));

  ASSERT_EQ(display->Items.Count(), 3);
  ASSERT_EQ(item->GraphItems.Count(), 3);
  ASSERT_EQ(item->Markers.Count(), 3);
  const int survivors[] = {0, 1, 3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(display->Items[i]->Index(), i);
    EXPECT_EQ(item->GraphItems[i]->Index(), i);
    EXPECT_EQ(item->Markers[i]->Index(), i);
    EXPECT_EQ(item->GraphItems[i]->Group, survivors[i]);
    EXPECT_DOUBLE_EQ(item->Markers[i]->Position, survivors[i] * 10.0);
  }
  // Item 2 was "2" before the deletion; "3" has slid down into its place.
  EXPECT_EQ(display->Items[2]->Name, QStringLiteral("3"));
  // Deleting an item leaves ActiveIndex alone.
  EXPECT_EQ(display->ActiveIndex(), 0);
  // Elements delete themselves from their lists.
  item->Markers[0]->Delete();
  // Elements delete themselves through their own Delete, and the list count drops just as with the
  // list's Delete.
  item->GraphItems[0]->Delete();
  display->Items[1]->Delete();
  EXPECT_EQ(item->Markers.Count(), 2);
  EXPECT_EQ(item->GraphItems.Count(), 2);
  EXPECT_EQ(display->Items.Count(), 2);
}

// Items.GetItem(-1) yields null while every other out-of-range access throws EListError. That
// includes index 0 of the empty GraphItems and Delete(3) on the one-item Items list.
TEST_F(ModelTest, IndexErrors) {
  TGraphDisplayItem* item = display->Items.Add();
  AddMarker(item, 1);
  EXPECT_EQ(display->Items.GetItem(-1), nullptr);
  EXPECT_THROW(display->Items.GetItem(1), EListError);
  EXPECT_THROW(item->Markers.GetItem(-1), EListError);
  EXPECT_THROW(item->Markers.Delete(1), EListError);
  EXPECT_THROW(item->GraphItems.GetItem(0), EListError);
  EXPECT_THROW(display->Items.Delete(3), EListError);
  try {
    item->Markers.GetItem(7);
    FAIL();
  } catch (const EListError& error) {
    // The message carries the offending index as given.
    EXPECT_STREQ(error.what(), "List index out of bounds (7)");
  }
}

// The match is case-sensitive and returns the first of duplicate names: "talk" gives 0, not 3. No
// item matches "TALK" or an empty name, so both give -1.
TEST_F(ModelTest, FindItemByExactName) {
  for (const char* name : {"talk", "Talk", "music", "talk"}) display->Items.Add()->Name = QString::fromLatin1(name);
  EXPECT_EQ(display->FindItem(QStringLiteral("talk")), 0);
  EXPECT_EQ(display->FindItem(QStringLiteral("Talk")), 1);
  EXPECT_EQ(display->FindItem(QStringLiteral("music")), 2);
  EXPECT_EQ(display->FindItem(QStringLiteral("TALK")), -1);
  EXPECT_EQ(display->FindItem(QString()), -1);
}

// --- markers: notifications and veto ------------------------------------------------------------

struct MarkerEvent {
  TGraphDisplayMarker* marker;
  TGraphDisplayMarkerChangeType change;
  bool inList;  // the marker was in its list during the call
};

// A marker add is reported after the marker has already joined its list, with its defaults set.
// Setting allow to false makes Add return null and take the marker out again, leaving only the
// marker at 5.
TEST_F(ModelTest, RefusedAddLeavesTheListUnchanged) {
  TGraphDisplayItem* item = display->Items.Add();
  AddMarker(item, 5);
  std::vector<MarkerEvent> events;
  display->OnMarkerChange = [&](QObject* sender, TGraphDisplayItem* owner, TGraphDisplayMarker* marker,
                                TGraphDisplayMarkerChangeType change, bool& allow) {
    EXPECT_EQ(sender, display.get());
    EXPECT_EQ(owner, item);
    // A new marker has its defaults when it is reported.
    EXPECT_EQ(marker->Color, 0xC0C0C0u);
    EXPECT_TRUE(marker->Movable && marker->Deletable);
    events.push_back({marker, change, item->Markers.IndexOf(marker) >= 0});
    allow = false;
  };
  // The veto makes Add return null instead of the marker.
  EXPECT_EQ(item->Markers.Add(), nullptr);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].change, gdmctAdd);
  EXPECT_TRUE(events[0].inList);
  ASSERT_EQ(item->Markers.Count(), 1);
  EXPECT_DOUBLE_EQ(item->Markers[0]->Position, 5);
}

// A delete is reported while the marker is still in its list. A veto makes Delete return false and
// keeps the marker.
TEST_F(ModelTest, RefusedDeleteKeepsTheMarker) {
  TGraphDisplayItem* item = display->Items.Add();
  TGraphDisplayMarker* marker = AddMarker(item, 5);
  std::vector<MarkerEvent> events;
  display->OnMarkerChange = [&](QObject*, TGraphDisplayItem*, TGraphDisplayMarker* m, TGraphDisplayMarkerChangeType change,
                                bool& allow) {
    events.push_back({m, change, item->Markers.IndexOf(m) >= 0});
    allow = false;
  };
  EXPECT_FALSE(item->Markers.Delete(0));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].change, gdmctDelete);
  EXPECT_EQ(events[0].marker, marker);
  EXPECT_TRUE(events[0].inList);
  EXPECT_EQ(item->Markers.Count(), 1);
}

// The host keeps marker pairs (start, end); deleting either deletes its partner from inside
// the handler, with the handler detached meanwhile.
TEST_F(ModelTest, DeleteHandlerMayDeleteThePartner) {
  TGraphDisplayItem* item = display->Items.Add();
  for (double position : {10.0, 20.0, 30.0, 40.0, 50.0, 60.0}) AddMarker(item, position);
  int deleteCalls = 0;
  std::function<void(QObject*, TGraphDisplayItem*, TGraphDisplayMarker*, TGraphDisplayMarkerChangeType, bool&)> handler;
  handler = [&](QObject*, TGraphDisplayItem* owner, TGraphDisplayMarker* marker, TGraphDisplayMarkerChangeType change,
                bool&) {
    // Adds are let through untouched; only deletes pull the partner along.
    if (change != gdmctDelete) return;
    ++deleteCalls;
    // Pairs are (0,1), (2,3), (4,5): an even index pairs with the next one and an odd index with
    // the one before. Deleting 3 (position 40) gives partner 2 (position 30).
    const int partner = marker->Index() % 2 == 0 ? marker->Index() + 1 : marker->Index() - 1;
    // The handler is moved out so the nested Delete runs without calling it again. Otherwise
    // deleting the partner would report the partner and delete the original marker from inside.
    auto saved = std::move(display->OnMarkerChange);
    // A moved-from std::function has an unspecified state, so it is cleared explicitly.
    display->OnMarkerChange = nullptr;
    owner->Markers.Delete(partner);
    display->OnMarkerChange = std::move(saved);
  };
  display->OnMarkerChange = handler;

  // After the partner goes, the list is 10, 20, 40, 50, 60 and the marker being deleted sits at
  // index 2. Getting 10, 20, 50, 60 shows the outer Delete removes that marker itself, not
  // whatever now sits at index 3 (50).
  EXPECT_TRUE(item->Markers.Delete(3));  // end of the second pair
  EXPECT_EQ(deleteCalls, 1);
  ASSERT_EQ(item->Markers.Count(), 4);
  const double expected[] = {10, 20, 50, 60};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(item->Markers[i]->Position, expected[i]);
    EXPECT_EQ(item->Markers[i]->Index(), i);
  }
  EXPECT_TRUE(item->Markers.Delete(0));  // start of the first pair
  ASSERT_EQ(item->Markers.Count(), 2);
  EXPECT_DOUBLE_EQ(item->Markers[0]->Position, 50);
  EXPECT_DOUBLE_EQ(item->Markers[1]->Position, 60);
}

// When the handler has already emptied the list, the outer Delete finds nothing left to remove and
// reports false.
TEST_F(ModelTest, DeleteReportsFalseWhenTheHandlerRemovedTheMarkerItself) {
  TGraphDisplayItem* item = display->Items.Add();
  AddMarker(item, 1);
  AddMarker(item, 2);
  display->OnMarkerChange = [&](QObject*, TGraphDisplayItem* owner, TGraphDisplayMarker*, TGraphDisplayMarkerChangeType change,
                                bool&) {
    if (change == gdmctDelete) owner->Markers.Clear();
  };
  EXPECT_FALSE(item->Markers.Delete(1));
  EXPECT_EQ(item->Markers.Count(), 0);
}

// --- sample memory ------------------------------------------------------------------------------

TEST_F(ModelTest, SampleMemoryGrowsAndShrinksKeepingItsContents) {
  // Values i/1000 are written, then the buffer grows to 1200 and shrinks to 700. The first 700
  // values must come through both changes unchanged.
  TGraphDisplayGraphItem* graph = display->Items.Add()->GraphItems.Add();
  ASSERT_TRUE(graph->SetSamplesLength(1000));
  EXPECT_EQ(graph->SampleCount(), 1000);
  auto samples = graph->Records<TGDGISample>();
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i].Value = static_cast<float>(i) / 1000.0f;
  ASSERT_TRUE(graph->SetSamplesLength(1200));  // 20 % room, as a loader reserves
  samples = graph->Records<TGDGISample>();
  for (std::size_t i = 1000; i < samples.size(); ++i) samples[i].Value = -1;  // the new room is writable
  ASSERT_TRUE(graph->SetSamplesLength(700));
  samples = graph->Records<TGDGISample>();
  ASSERT_EQ(samples.size(), 700u);
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_FLOAT_EQ(samples[i].Value, static_cast<float>(i) / 1000.0f);
  // Length 0 releases the memory entirely, so Samples becomes null.
  ASSERT_TRUE(graph->SetSamplesLength(0));
  EXPECT_EQ(graph->SampleCount(), 0);
  EXPECT_EQ(graph->Samples(), nullptr);
}

// Every record of every layout can be written (the sanitizer checks the sizes).
TEST_F(ModelTest, SampleMemoryFitsEachRecordLayout) {
  TGraphDisplayItem* item = display->Items.Add();
  TGraphDisplayGraphItem* one = item->GraphItems.Add();
  // GraphDataType is set before SetSamplesLength because the layout decides the record size that
  // is allocated.
  one->GraphDataType = gdgdtSample1Color;
  ASSERT_TRUE(one->SetSamplesLength(64));
  for (auto& record : one->Records<TGDGISample1Color>()) record = {0.5f, 0x112233};
  TGraphDisplayGraphItem* two = item->GraphItems.Add();
  two->GraphDataType = gdgdtSample2Colors;
  ASSERT_TRUE(two->SetSamplesLength(64));
  for (auto& record : two->Records<TGDGISample2Colors>()) record = {0.5f, 0x112233, 0x445566};
  TGraphDisplayGraphItem* sonogram = item->GraphItems.Add();
  sonogram->GraphDataType = gdgdtSampleSonogram;
  // For a sonogram each sample is a column of SonogramRowCount cells, so 10 columns with 32 rows
  // give 320 cells.
  sonogram->SonogramRowCount = 32;
  ASSERT_TRUE(sonogram->SetSamplesLength(10));  // ten columns
  EXPECT_EQ(sonogram->SampleCount(), 320);     // counted in cells
  // Sonogram cells are written as raw 32-bit values through Samples, not through Records.
  auto* cells = static_cast<std::uint32_t*>(sonogram->Samples());
  for (int i = 0; i < 320; ++i) cells[i] = 0xFF00FF00;
  // A one-colour record takes 8 bytes and a two-colour record 12: 8 × 64 + 12 × 64 = 512 + 768 =
  // 1280.
  EXPECT_EQ(one->RecordSize() * 64 + two->RecordSize() * 64, 8u * 64 + 12u * 64);
}

TEST_F(ModelTest, AllocationFailureNamesTheSizeAndKeepsTheSamples) {
  TGraphDisplayGraphItem* graph = display->Items.Add()->GraphItems.Add();
  ASSERT_TRUE(graph->SetSamplesLength(16));
  graph->Records<TGDGISample>()[15].Value = 0.75f;
  // The expected size text uses the current locale's decimal point, so the test holds under any
  // locale.
  const QString point = QLocale().decimalPoint();
  struct Case {
    std::int64_t count;
    QString size;
  };
  // 2^50 records of 4 bytes: 4 PiB, more than any machine gives; 2^61 records overflow the
  // address space altogether.
  for (const Case& c : {Case{std::int64_t{1} << 50, "4" + point + "00 PB"}, Case{std::int64_t{1} << 61, "8" + point + "00 EB"}}) {
    try {
      // A failed allocation throws and leaves the old 16 samples and their contents in place.
      graph->SetSamplesLength(c.count);
      ADD_FAILURE() << "no failure for " << c.count;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(QString::fromStdString(error.what()), "Could not allocate " + c.size + " continous memory block.");
    }
    // Each failure is followed by a check that the count is still 16 and sample 15 still holds
    // 0.75.
    EXPECT_EQ(graph->SampleCount(), 16);
    EXPECT_FLOAT_EQ(graph->Records<TGDGISample>()[15].Value, 0.75f);
  }
  // A negative length is rejected as a bad argument, not reported as an allocation failure.
  EXPECT_THROW(graph->SetSamplesLength(-1), std::invalid_argument);
}

// --- item summaries -----------------------------------------------------------------------------

TEST_F(ModelTest, VertexAndAmplitudeSummaries) {
  // With no graphs the maximum vertex count is 1, the amplitude maximum 0, and the minimum keeps
  // its large starting value. Both graph indices are -1.
  TGraphDisplayItem* item = display->Items.Add();
  EXPECT_EQ(item->MaximumVertexCount(), 1);
  EXPECT_DOUBLE_EQ(item->MaximumAmplitude(), 0);
  EXPECT_DOUBLE_EQ(item->MinimumAmplitude(), 3.402823e38);
  EXPECT_EQ(item->MaximumAmplitudeGraph(), -1);
  EXPECT_EQ(item->MinimumAmplitudeGraph(), -1);

  const double amplitudes[] = {0.5, 2, 2, 0.1};
  const std::int64_t counts[] = {600, 900, 3000, 10};
  for (int i = 0; i < 4; ++i) {
    TGraphDisplayGraphItem* graph = item->GraphItems.Add();
    graph->SampleAmplitude = amplitudes[i];
    graph->MinimumAmplitudeValue = amplitudes[i] / 10;
    graph->VertexCountSamples = counts[i];
  }
  // A triangle-list graph counts its vertices in thirds: 3000 / 3 = 1000. That beats graph 1's
  // 900, so the maximum is 1000.
  item->GraphItems[2]->D3DVertexType = kTopologyTriangleList;  // counts a third: 1000
  EXPECT_EQ(item->MaximumVertexCount(), 1000);
  EXPECT_DOUBLE_EQ(item->MaximumAmplitude(), 2);
  EXPECT_DOUBLE_EQ(item->MinimumAmplitude(), 0.1);
  // MinimumAmplitudeValue takes the smallest per-graph value: 0.1 / 10 = 0.01 from graph 3.
  EXPECT_DOUBLE_EQ(item->MinimumAmplitudeValue(), 0.01);
  EXPECT_EQ(item->MaximumAmplitudeGraph(), 1);  // the first of equals
  EXPECT_EQ(item->MinimumAmplitudeGraph(), 3);
  for (int i = 0; i < 4; ++i) item->GraphItems[i]->SampleAmplitude = -1;
  EXPECT_EQ(item->MaximumAmplitudeGraph(), -1);  // none above 0
  // With all amplitudes equal at -1 the minimum search keeps the first graph, 0.
  EXPECT_EQ(item->MinimumAmplitudeGraph(), 0);
}

// --- rendering hooks ----------------------------------------------------------------------------

TEST_F(ModelTest, InitializeRefusesFlushWithPerFrameBuffers) {
  // Flushed samples cannot serve per-frame vertex buffers, so Initialize throws for both dynamic
  // usages. The static usage passes and leaves the display Active.
  display->Items.Add();
  display->SamplesManagement = gdsmFlush;
  for (auto usage : {gdsvbutDynamic, gdsvbutDynamicAlways}) {
    display->SamplesVertexBufferUsageType = usage;
    try {
      display->Initialize(0);
      ADD_FAILURE();
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(),
                   "Error: 'SamplesManagement = gdsmFlush' and 'SamplesVertexBufferUsageType = gdsvbutDynamic' or "
                   "'gdsvbutDynamicAlways' is not possible at the same time.");
    }
  }
  display->SamplesVertexBufferUsageType = gdsvbutStatic;
  EXPECT_TRUE(display->Initialize(0));
  EXPECT_TRUE(display->Active());
}

// The startup animation is armed only when Animate is on and gdaStartupRotation is among the
// Animations. Arming it resets the item's start time to 0.
TEST_F(ModelTest, InitializeArmsTheStartupAnimationOnlyWhenAnimated) {
  TGraphDisplayItem* item = display->Items.Add();
  display->Initialize(0);
  EXPECT_FALSE(item->StartupAnim);
  display->Animate = true;
  display->Animations.Exclude(gdaStartupRotation);
  display->Initialize(0);
  EXPECT_FALSE(item->StartupAnim);
  display->Animations.Include(gdaStartupRotation);
  item->StartupAnimStartTime = 123;
  display->Initialize(0);
  EXPECT_TRUE(item->StartupAnim);
  EXPECT_DOUBLE_EQ(item->StartupAnimStartTime, 0);
  EXPECT_FALSE(display->SetupStartupAnim(5));
}

// --- vertices ---------------------------------------------------------------------------------------

struct VerticesCase {
  const char* name;
  TGraphDisplaySamplesVertexBufferUsageType usage;
  TGraphDisplaySamplesManagement management;
  std::int64_t samples;
  std::int64_t built;  // vertices in the graph's buffer after Initialize (0: none yet)
  bool windowed;       // frames draw it from per-frame windows
  std::int64_t kept;   // samples left
};

// Runs the same Initialize-then-Render check for each VerticesCase.
class VerticesTest : public DisplayTest, public ::testing::WithParamInterface<VerticesCase> {};

TEST_P(VerticesTest, InitializeBuildsEachGraphWithinTheBudget) {
  const VerticesCase& c = GetParam();
  // The budget is 400 vertices per graph.
  display->MaximumVertexCount = 400;
  display->SamplesVertexBufferUsageType = c.usage;
  display->SamplesManagement = c.management;
  TGraphDisplayItem* item = AddItem(1000);
  TGraphDisplayGraphItem* graph = item->GraphItems.Add();
  graph->SetSamplesLength(c.samples);
  for (TGDGISample& sample : graph->Records<TGDGISample>()) sample.Value = 0.5f;
  display->Initialize(0);
  // With the static usage 1000 samples are decimated to 400 vertices, and flushing then drops the
  // samples. A dynamic graph of 300 samples fits the budget and is built whole. One of 1000 is
  // left unbuilt at Initialize and drawn per frame instead.
  EXPECT_EQ(graph->VertexCountSamples, c.built);
  // A vertex buffer exists exactly when Initialize built vertices.
  EXPECT_EQ(graph->VertexBufferSamples != nullptr, c.built > 0);
  EXPECT_EQ(display->Viewport().GraphIsInDynamicMode(0, 0), c.windowed);
  EXPECT_EQ(graph->SampleCount(), c.kept);
  // A frame builds the window of what is in view: the budget, stretched over the view.
  display->Render();
  if (c.windowed) {
    EXPECT_EQ(graph->VertexCountSamples, 400);
  }
  EXPECT_TRUE(graph->VertexBufferSamples);
}

// Each case is named after its name field, so a failure shows which combination broke.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerticesTest,
    ::testing::Values(VerticesCase{"StaticDecimated", gdsvbutStatic, gdsmKeep, 1000, 400, false, 1000},
                      VerticesCase{"StaticFlushed", gdsvbutStatic, gdsmFlush, 1000, 400, false, 0},
                      VerticesCase{"DynamicWithinTheBudget", gdsvbutDynamic, gdsmKeep, 300, 300, false, 300},
                      VerticesCase{"DynamicBeyondTheBudget", gdsvbutDynamic, gdsmKeep, 1000, 0, true, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, RenderShowsTheActiveItemOnceInitializeHasPreparedIt) {
  // Even with no items a frame is drawn: it is only cleared and reports false.
  display->Render();
  EXPECT_EQ(renderer->Frames(), std::vector<bool>{false});  // nothing to show: only cleared
  TGraphDisplayItem* item = AddItem(1000);
  display->Render();
  EXPECT_EQ(renderer->Frames().back(), false);  // a host may still be filling it
  // Without a device Render records no frame at all, so the count stays 2.
  renderer->device = false;
  display->Render();
  EXPECT_EQ(renderer->Frames().size(), 2u);
  renderer->device = true;
  // Only after Initialize does a frame show the item and mark it Prepared.
  display->Initialize(0);
  display->Render();
  EXPECT_EQ(renderer->Frames().back(), true);
  EXPECT_TRUE(item->Prepared());

  // A failing frame is abandoned and reported; the next one is drawn again.
  const int failures = display->RenderLoop().Failures().Count();
  // The frame drawer's exception is caught inside Render and added to the render loop's failures.
  // The item's Rendering flag is cleared, and the next frame is drawn.
  renderer->onFrame = [](const render::TFrame&) { throw std::runtime_error("device lost"); };
  EXPECT_NO_THROW(display->Render());
  EXPECT_EQ(display->RenderLoop().Failures().Count(), failures + 1);
  EXPECT_FALSE(item->Rendering);
  renderer->onFrame = nullptr;
  const int before = renderer->frameCount;
  display->Render();
  EXPECT_EQ(renderer->frameCount, before + 1);
}

TEST_F(ModelTest, TheFirstGpuFailureOfEachKindReachesTheHostOnceOnItsThread) {
  TGraphDisplayItem* item = AddItem(1000);
  display->Initialize(0);
  std::vector<QString> messages;
  display->OnGPUError = [&](QObject* sender, const QString& message) {
    EXPECT_EQ(sender, display.get());
    // Reports are posted to the application's thread, whichever thread drew the frame.
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    messages.push_back(message);
  };
  // Every frame the GPU refuses a buffer, as the frame drawer reports it; a host handler that
  // throws is no GPU failure.
  std::atomic<const char*> refusal{"Error: CreateBuffer() InitSamplesGeometryLines."};
  renderer->onFrame = [&](const render::TFrame&) {
    renderer->failures->Report("drawing the graphs", refusal.load(), render::TFailureKind::Gpu);
    renderer->failures->Report("drawing the graphs", "host refuses");
  };
  auto drawFrames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      // The selection changes each time so every Render has something new and really draws a
      // frame.
      display->SetSelection(0, i, 500, false);  // something new to draw
      display->Render();
    }
    QTest::qWait(50);  // the posted reports arrive
  };
  drawFrames(3);
  // Three frames refusing the same buffer produce one message. The report without the Gpu kind
  // produces none.
  EXPECT_EQ(messages, std::vector<QString>{"Error: CreateBuffer() InitSamplesGeometryLines."});
  refusal = "Error: CreateBuffer() InitMarkersGeometry.";  // another kind
  // A different refusal text counts as a new kind and is reported once more.
  drawFrames(2);
  EXPECT_EQ(messages.size(), 2u);
  // Suppressed: the host hears nothing.
  display->SuppressErrors = true;
  refusal = "Error: CreateBuffer() InitCursorGeometry.";
  drawFrames(2);
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_FALSE(item->Rendering);
}

TEST_F(ModelTest, RenderThreadDrawsWithoutTheLockAndOnlyOnChanges) {
  AddItem(1000);
  std::atomic<int> frames{0};
  std::atomic<bool> lockFree{true};
  std::atomic<bool> onInterfaceThread{false};
  const std::thread::id interfaceThread = std::this_thread::get_id();
  renderer->onFrame = [&](const render::TFrame&) {
    // Frames must never be drawn on the thread that runs the test and the event loop.
    if (std::this_thread::get_id() == interfaceThread) onInterfaceThread = true;
    // Another thread can take the display's lock while a frame is drawn.
    std::thread probe([&] {
      // If the lock were held while drawing, the probe's try_lock would fail and the test would
      // record it.
      if (display->CriticalSection().try_lock()) {
        display->CriticalSection().unlock();
      } else {
        lockFree = false;
      }
    });
    probe.join();
    ++frames;
  };
  display->SleepBetweenFrames = 1;
  display->Initialize(0);
  display->StartRendering();
  EXPECT_TRUE(display->IsRendering());
  // The first frame after StartRendering shows the item; up to 10 seconds are allowed for it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= 1; }, 10000));
  // Nothing changes: no more frames, although the thread keeps looking.
  QTest::qWait(300);
  const int settled = frames;
  QTest::qWait(300);
  // After settling, 300 ms without changes must add no frames.
  EXPECT_EQ(frames, settled);
  // FPS counts frames drawn, not the thread's looks: with nothing drawn it falls to 0.
  EXPECT_TRUE(QTest::qWaitFor([&] { return display->FPS() == 0; }, 3000));
  // A change is drawn.
  display->ActiveItem()->SetZoom(2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return frames > settled; }, 10000));
  // A host's change of a plain field under the lock is seen too (by the thread's look).
  const int beforeColour = frames;
  {
    // A plain field is changed under the lock; the render thread notices it on its own look,
    // without any call asking for a frame.
    std::lock_guard lock(display->CriticalSection());
    display->ActiveItem()->BackColor = 0x112233;
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return frames > beforeColour; }, 10000));

  EXPECT_TRUE(lockFree);
  // Changes every few milliseconds for longer than two of FPS's one-second periods: the last
  // period lies wholly inside, and FPS reports the rate of frames drawn in it. (The changes
  // take the lock themselves, now and then while the probe tries it.)
  const int beforeStream = frames;
  const auto streamStart = std::chrono::steady_clock::now();
  const auto streamed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - streamStart).count(); };
  // Zoom alternates between 2 and 3 every 5 ms for 2.2 seconds, so each step is a real change.
  for (int step = 0; streamed() < 2.2; ++step) {
    display->ActiveItem()->SetZoom(2 + step % 2);
    QTest::qWait(5);
  }
  const double rate = (frames - beforeStream) / streamed();
  EXPECT_GT(display->FPS(), 0u);
  // The tolerance is half the measured rate plus 2: at 100 frames per second, FPS between 48 and
  // 152 passes.
  EXPECT_NEAR(display->FPS(), rate, rate / 2 + 2);

  display->StopRendering();
  // During the stream the test's own zoom changes took the lock, so a failed probe there proves
  // nothing and the flag starts over.
  lockFree = true;
  EXPECT_FALSE(display->IsRendering());
  const int afterStop = frames;
  // After StopRendering a change draws nothing by itself.
  display->ActiveItem()->SetZoom(3);
  QTest::qWait(200);
  EXPECT_EQ(frames, afterStop);
  display->Render();  // a frame asked for by hand is drawn by the render thread all the same
  // The hand-asked frame is finished by the time Render returns, so the count is exactly one
  // higher.
  EXPECT_EQ(frames, afterStop + 1);
  EXPECT_TRUE(lockFree);
  EXPECT_FALSE(onInterfaceThread);
}

// The render thread sleeps until told: every kind of change says so, or it would never be drawn.
TEST_F(ModelTest, EveryChangeAsksForAFrame) {
  TGraphDisplayItem* item = AddItem(1000);
  TGraphDisplayGraphItem* graph = item->GraphItems.Add();
  std::atomic<int> frames{0};
  renderer->onFrame = [&](const render::TFrame&) { ++frames; };
  display->SleepBetweenFrames = 1;
  display->Initialize(0);
  display->StartRendering();
  // The baseline is taken only after the first frame, so each change below is measured against a
  // settled thread.
  ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= 1; }, 10000));
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"a setting by its name", [&] { display->ShowMarkers = !display->ShowMarkers; }},
      {"the settings value", [&] {
         TGraphDisplaySettings settings = display->Settings();
         settings.CursorColor ^= 0xFF;
         settings.ShowCursor = true;
         display->SetSettings(settings);
       }},
      {"a host's field under the lock", [&] {
         std::lock_guard lock(display->CriticalSection());
         item->SelectionColor ^= 0xFF;
       }},
      {"a graph's selection command", [&] {
         {
           std::lock_guard lock(display->CriticalSection());
           // Single selection mode with the graph's start at 500 gives SelectFromBeginning a range
           // to change.
           item->SelectionMode = gdismSingle;
           graph->SelectionStart = 500;
         }
         graph->SelectFromBeginning();
       }},
      {"a marker added", [&] {
         std::lock_guard lock(display->CriticalSection());  // the render thread reads its position
         item->Markers.Add()->Position = 300;
       }},
  };
  for (const auto& [name, change] : changes) {
    // The wait lets any frame from the previous change land before the baseline is taken.
    QTest::qWait(100);  // settled
    const int before = frames;
    change();
    // The failing change is named in the message.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames > before; }, 2000)) << name;
  }
  display->StopRendering();
}

TEST_F(ModelTest, StoppingWhileAFrameIsDrawnReturnsAfterThatFrame) {
  AddItem(1000);
  std::atomic<bool> inFrame{false};
  std::atomic<bool> frameDone{false};
  std::atomic<bool> release{false};
  renderer->onFrame = [&](const render::TFrame&) {
    // Once the held frame is done, later frames return at once so StopRendering is not kept
    // waiting again.
    if (frameDone) return;
    inFrame = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    frameDone = true;
  };
  display->Initialize(0);
  display->StartRendering();
  ASSERT_TRUE(QTest::qWaitFor([&] { return inFrame.load(); }, 10000));
  // The release comes 100 ms later from another thread while StopRendering is already waiting. The
  // frame can finish only then, so frameDone being true afterwards shows that StopRendering waited
  // for it.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release = true;
  });
  display->StopRendering();
  EXPECT_TRUE(frameDone);
  releaser.join();
}

TEST_F(ModelTest, ClearingItemsWhileRenderingIsSafe) {
  std::atomic<std::int64_t> verticesSeen{0};
  renderer->onFrame = [&](const render::TFrame& frame) {
    // Everything a frame holds stays alive while it is drawn, whatever the items do meanwhile.
    for (const render::TDrawGroup& group : frame.groups) {
      for (const render::TDrawCall& call : group.calls) {
        // Each call's vertex array is read while the test thread clears and rebuilds items, so a
        // frame holding freed arrays would be caught here.
        if (call.vertices) verticesSeen += static_cast<std::int64_t>(call.vertices->size());
      }
    }
  };
  // With no sleep between frames, drawing overlaps the rebuilding as much as possible.
  display->SleepBetweenFrames = 0;
  AddItem(1000);
  display->Initialize(0);
  display->StartRendering();
  // Each of the 50 rounds clears everything and rebuilds: one item, four graphs of 256 samples,
  // and eight markers. It then initializes and deletes a marker while the render thread keeps
  // drawing.
  for (int round = 0; round < 50; ++round) {
    display->Items.Clear();
    TGraphDisplayItem* item = AddItem(1000 + round);
    for (int g = 0; g < 4; ++g) {
      TGraphDisplayGraphItem* graph = item->GraphItems.Add();
      graph->SetSamplesLength(256);
      std::fill_n(graph->Records<TGDGISample>().begin(), 256, TGDGISample{0.5f});
    }
    for (int m = 0; m < 8; ++m) AddMarker(item, m * 100.0);
    display->Initialize(0);
    item->Markers.Delete(0);
  }
  // At least one frame must have drawn vertices from the rebuilt items.
  EXPECT_TRUE(QTest::qWaitFor([&] { return verticesSeen > 0; }, 10000));
  display->StopRendering();
}

}  // namespace
}  // namespace zentova::graph::testing
