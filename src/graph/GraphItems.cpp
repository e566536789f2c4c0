/*
 * Keeps the graph display's object model: owning lists of items, graph items and markers, each
 * graph's raw sample memory, per-graph selection commands and the item view setters. Every element
 * reaches the display through its owner chain and reports each change to it as a
 * TGraphDisplayModelObserver. Structural changes, sample resizing and the view setters take the
 * observer's recursive ModelLock, so nested locking from list helpers is allowed. Marker add and
 * delete first ask the host through AllowMarkerChange and undo or skip the change when it says no.
 */
#include "graph/GraphItems.h"

#include <algorithm>
#include <limits>
#include <string>

#include <QLocale>

#include "graph/GraphErrors.h"
#include "graph/GraphMath.h"

namespace zentova::graph {

namespace {
// Starting value of the minimum searches below, so an item with no graphs reports exactly this
// value.
constexpr double kMaxSingle = 3.402823e38;
}

// The message carries the failing index, for example "List index out of bounds (5)".
EListError::EListError(int index) : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")") {}

// These overloads let the list template reach the observer whether its owner is the display itself
// (the item list) or an item (the graph and marker lists).
TGraphDisplayModelObserver& ListObserver(TGraphDisplayModelObserver& owner) { return owner; }
TGraphDisplayModelObserver& ListObserver(TGraphDisplayItem& owner) { return owner.Display(); }

// --- markers ------------------------------------------------------------------------------------

bool TGraphDisplayMarker::Delete() { return FOwner.Delete(FIndex); }

// Appends first so the handler sees a real marker with its index. A refusal removes it again, and
// both steps report ModelChanged.
TGraphDisplayMarker* TGraphDisplayMarkers::Add() {
  TGraphDisplayMarker* marker = Append();
  if (FOwner.Display().AllowMarkerChange(FOwner, *marker, gdmctAdd)) return marker;
  Remove(marker);
  return nullptr;
}

bool TGraphDisplayMarkers::Delete(int Index) {
  // GetItem throws EListError for a bad index before the handler is asked.
  TGraphDisplayMarker* marker = GetItem(Index);
  if (!FOwner.Display().AllowMarkerChange(FOwner, *marker, gdmctDelete)) return false;
  // The handler may have removed markers (this one included): find it again by identity.
  const bool removed = Remove(marker);
  // Reported even when the handler already removed this marker itself, so the display drops a
  // marker under the mouse that no longer exists.
  Removed();
  return removed;
}

void TGraphDisplayMarkers::Clear() {
  RemoveAll();
  Removed();
}

// Called after every removal, so the display never keeps a pointer to a freed marker.
void TGraphDisplayMarkers::Removed() { FOwner.Display().MarkersRemoved(FOwner); }

// --- graph items --------------------------------------------------------------------------------

TGraphDisplayGraphItem::TGraphDisplayGraphItem(TGraphDisplayGraphItems& owner)
    : AllowSelection(owner.Owner().Display().AllowSelectionDefault()), FOwner(owner) {}

TGraphDisplayGraphItem::~TGraphDisplayGraphItem() = default;

TGraphDisplayItem& TGraphDisplayGraphItem::Item() const { return FOwner.Owner(); }
TGraphDisplayModelObserver& TGraphDisplayGraphItem::Display() const { return Item().Display(); }
// Goes through the owner list. `this` is destroyed when it returns.
void TGraphDisplayGraphItem::Delete() { FOwner.Delete(FIndex); }

// Takes no lock and tells the display nothing. Only the rebuild flag records the change.
void TGraphDisplayGraphItem::SetPosition(double value) {
  FPosition = value;
  FUpdateVertexBuffer = true;
}

// A sonogram cell falls through to the plain 4-byte record.
std::size_t TGraphDisplayGraphItem::RecordSize() const {
  switch (GraphDataType) {
    case gdgdtSample1Color: return sizeof(TGDGISample1Color);
    case gdgdtSample2Colors: return sizeof(TGDGISample2Colors);
    case gdgdtSample:
    case gdgdtSampleSonogram:
    default: return sizeof(TGDGISample);
  }
}

// The record total is Count times the row count, and the rows only count for sonograms. For
// example, a sonogram with 256 rows and Count 1000 needs 256000 records of 4 bytes, 1024000 bytes.
// Both products and both limits are checked before any allocation. Negative counts throw
// std::invalid_argument.
bool TGraphDisplayGraphItem::SetSamplesLength(std::int64_t Count) {
  if (Count < 0) throw std::invalid_argument("SetSamplesLength: negative sample count");
  const bool sonogram = GraphDataType == gdgdtSampleSonogram;
  const std::uint64_t rows = sonogram ? SonogramRowCount : 1;
  const std::uint64_t size = RecordSize();
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  const bool overflow = __builtin_mul_overflow(static_cast<std::uint64_t>(Count), rows, &records) ||
                        __builtin_mul_overflow(records, size, &bytes) ||
                        records > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
                        bytes > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
  auto failure = [&] {
    // The message size is computed in double, so it can still describe a request whose integer
    // product overflowed.
    const double requested = static_cast<double>(Count) * static_cast<double>(rows) * static_cast<double>(size);
    return EGraphDisplayError("Could not allocate " +
                              math::FormatMemorySize(requested, QLocale().decimalPoint()).toStdString() +
                              " continous memory block.");
  };
  if (overflow) throw failure();

  // Held while the pointer and count change, so the render thread never sees one without the
  // other.
  std::lock_guard lock(Display().ModelLock());
  // Zero bytes (Count 0, or a sonogram with SonogramRowCount 0) frees the memory instead of
  // calling realloc with size 0.
  if (bytes == 0) {
    FSamples.reset();
    FSampleCount = 0;
    return true;
  }
  // realloc keeps the old contents up to the smaller size. Any bytes added are uninitialised, and
  // the host must write them.
  void* grown = std::realloc(FSamples.get(), static_cast<std::size_t>(bytes));
  if (!grown) throw failure();  // the old block stays in place
  // realloc has already freed or moved the old block, so the pointer is released rather than freed
  // before the new block is adopted.
  static_cast<void>(FSamples.release());
  FSamples.reset(grown);
  FSampleCount = static_cast<std::int64_t>(records);
  Display().ModelChanged();
  return true;
}

namespace {

// Applies `apply` to `graph`, or to every graph of its item when the item links them.
template <class Apply>
void ForLinkedGraphs(TGraphDisplayGraphItem& graph, Apply apply) {
  // The lock is held for the whole loop, so the render thread never sees linked graphs with partly
  // changed selections.
  TGraphDisplayItem& item = graph.Item();
  std::lock_guard lock(graph.Display().ModelLock());
  if (!item.SelectionMultiLinked) {
    apply(graph);
    return;
  }
  // When linked, the loop includes `graph` itself, since it is in its item's list.
  for (int i = 0; i < item.GraphItems.Count(); ++i) apply(*item.GraphItems.GetItem(i));
}

// Only the graph the command ran on is reported, even when linked graphs changed too.
void FireGraphSelection(TGraphDisplayGraphItem& graph) { graph.Display().GraphSelectionChanged(graph); }

}  // namespace

void TGraphDisplayGraphItem::SelectAll() {
  // Read before the lock is taken. All linked graphs get the same end.
  const double length = Item().Length();
  ForLinkedGraphs(*this, [length](TGraphDisplayGraphItem& g) {
    g.SelectionStart = 0;
    g.SelectionEnd = length;
  });
  FireGraphSelection(*this);
}

void TGraphDisplayGraphItem::SelectFromBeginning() {
  ForLinkedGraphs(*this, [](TGraphDisplayGraphItem& g) { g.SelectionStart = 0; });
  FireGraphSelection(*this);
}

void TGraphDisplayGraphItem::SelectToEnd() {
  const double length = Item().Length();
  ForLinkedGraphs(*this, [length](TGraphDisplayGraphItem& g) { g.SelectionEnd = length; });
  FireGraphSelection(*this);
}

void TGraphDisplayGraphItem::Zoom() { Display().ZoomToGraphSelection(*this); }

TGraphDisplayGraphItem* TGraphDisplayGraphItems::Add() { return Append(); }

void TGraphDisplayGraphItems::Delete(int Index) { Remove(GetItem(Index)); }

void TGraphDisplayGraphItems::Clear() { RemoveAll(); }

// --- display items ------------------------------------------------------------------------------

TGraphDisplayItem::TGraphDisplayItem(TGraphDisplayItems& owner)
    : GraphItems(*this), Markers(*this), FOwner(owner) {}

TGraphDisplayItem::~TGraphDisplayItem() {
  std::lock_guard lock(Display().ModelLock());
  Markers.Clear();
  GraphItems.Clear();
  for (TGraphDisplayBufferPtr* buffer : {&VertexBufferGridHorizontal, &VertexBufferGridVertical, &VertexBufferCursor,
                                         &VertexBufferSelection, &VertexBufferMarkers, &VertexBufferUser}) {
    buffer->reset();
  }
}

TGraphDisplayModelObserver& TGraphDisplayItem::Display() const { return FOwner.Owner(); }
void TGraphDisplayItem::Delete() { FOwner.Delete(FIndex); }

// Clamped to 0 .. Length - Length / Zoom. For example, Length 100 and Zoom 4 allow 0 .. 75, so a
// request of 90 gives 75.
void TGraphDisplayItem::SetPosition(double Value) {
  std::lock_guard lock(Display().ModelLock());
  FPosition = math::ClampPosition(Value, FLength, FZoom);
  SetUpdateVertexBuffer();
  Display().ViewMoved(*this);
}

// Position is not re-clamped here, so a shorter Length can leave it past the new range until
// SetPosition runs.
void TGraphDisplayItem::SetLength(double Value) {
  std::lock_guard lock(Display().ModelLock());
  FLength = Value;
  SelectionEnd = Value;
  for (int i = 0; i < GraphItems.Count(); ++i) GraphItems.GetItem(i)->SelectionEnd = Value;
  Display().LengthChanged(*this);
}

// Values below 1 become 1. Position keeps its value.
void TGraphDisplayItem::SetZoom(double Value) {
  std::lock_guard lock(Display().ModelLock());
  FZoom = math::ClampZoom(Value);
  SetUpdateVertexBuffer();
  Display().ViewMoved(*this);
}

void TGraphDisplayItem::SetUpdateVertexBuffer() {
  for (int i = 0; i < GraphItems.Count(); ++i) GraphItems.GetItem(i)->SetUpdateVertexBuffer();
}

// Sonogram and triangle-list graphs count a third of their vertices. For example, 900
// triangle-list vertices count as 300 against 400 line-strip vertices, giving 400. The result is
// never 0, even with no graphs.
std::int64_t TGraphDisplayItem::MaximumVertexCount() const {
  std::int64_t result = 0;
  for (int i = 0; i < GraphItems.Count(); ++i) {
    const TGraphDisplayGraphItem* graph = GraphItems.GetItem(i);
    const bool triangles = graph->GraphDataType == gdgdtSampleSonogram || graph->D3DVertexType == kTopologyTriangleList;
    result = std::max(result, triangles ? graph->VertexCountSamples / 3 : graph->VertexCountSamples);
  }
  return std::max<std::int64_t>(result, 1);
}

// With no graphs, or only non-positive amplitudes, the result is 0.
double TGraphDisplayItem::MaximumAmplitude() const {
  double result = 0;
  for (int i = 0; i < GraphItems.Count(); ++i) result = std::max(result, GraphItems.GetItem(i)->SampleAmplitude);
  return result;
}

double TGraphDisplayItem::MinimumAmplitude() const {
  double result = kMaxSingle;
  for (int i = 0; i < GraphItems.Count(); ++i) result = std::min(result, GraphItems.GetItem(i)->SampleAmplitude);
  return result;
}

double TGraphDisplayItem::MinimumAmplitudeValue() const {
  double result = kMaxSingle;
  for (int i = 0; i < GraphItems.Count(); ++i) result = std::min(result, GraphItems.GetItem(i)->MinimumAmplitudeValue);
  return result;
}

// The strict comparison keeps the first of equal amplitudes. A graph with amplitude 0 or below is
// never chosen, so such lists give -1.
int TGraphDisplayItem::MaximumAmplitudeGraph() const {
  double best = 0;
  int index = -1;
  for (int i = 0; i < GraphItems.Count(); ++i) {
    if (GraphItems.GetItem(i)->SampleAmplitude > best) {
      best = GraphItems.GetItem(i)->SampleAmplitude;
      index = i;
    }
  }
  return index;
}

// Only amplitudes below kMaxSingle qualify, and on ties the first graph wins.
int TGraphDisplayItem::MinimumAmplitudeGraph() const {
  double best = kMaxSingle;
  int index = -1;
  for (int i = 0; i < GraphItems.Count(); ++i) {
    if (GraphItems.GetItem(i)->SampleAmplitude < best) {
      best = GraphItems.GetItem(i)->SampleAmplitude;
      index = i;
    }
  }
  return index;
}

// Frees every item without calling ItemsClearing.
TGraphDisplayItems::~TGraphDisplayItems() { RemoveAll(); }

TGraphDisplayItem* TGraphDisplayItems::Add() {
  TGraphDisplayItem* item = Append();
  // Called after Append has released the lock, matching the observer's "lock not held" contract.
  FOwner.ItemAdded(*item);
  return item;
}

void TGraphDisplayItems::Delete(int Index) { Remove(GetItem(Index)); }

// The lock spans both calls, so the display drops its active item before any item is freed and the
// render thread cannot draw a freed one.
void TGraphDisplayItems::Clear() {
  std::lock_guard lock(FOwner.ModelLock());
  FOwner.ItemsClearing();
  RemoveAll();
}

}  // namespace zentova::graph
