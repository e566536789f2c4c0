#pragma once
// The object model of the graph display: display items, their graph items (sample arrays)
// and markers, with the owning lists that hold them.
//
// Ownership: every list owns its elements; deleting or clearing frees them. Every element
// knows the list that holds it (Owner) and its place in it (Index, renumbered after every
// deletion); every list knows the object that holds it, so any element reaches the display:
// graph item -> TGraphDisplayGraphItems -> TGraphDisplayItem -> TGraphDisplayItems -> the display
// (as TGraphDisplayModelObserver).
//
// Position unit: every horizontal quantity of an item (Length, Position, selection, marker
// positions) is a double in one unit chosen by the host, from 0 to the item's Length. The
// display never converts it.
//
// The model tells the display what changed through TGraphDisplayModelObserver, an interface it
// owns: the display implements it, and nothing here knows the display itself.
//
// Thread rules: elements are created, changed and deleted on the interface thread. The render
// thread reads the active item, once Initialize has prepared it (TGraphDisplayItem::Prepared),
// with its graph items and markers while it holds the display's lock (ModelLock): it copies what
// a frame shows and draws without the lock. Every structural change of a list (add, delete,
// clear), item destruction, sample memory resizing, the view setters and the display's own edits
// (mouse, keys, selection operations) take that lock. A host changes fields of a prepared item
// (colours, marker positions, selections, axis settings) while holding the lock; releasing it
// tells the display to look again. Before Initialize it fills an item freely.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <vector>

#include <QString>

#include "graph/GraphTypes.h"
#include "graph/render/Vertex.h"

namespace zentova::graph {

class TGraphDisplayItems;
class TGraphDisplayItem;
class TGraphDisplayGraphItems;
class TGraphDisplayGraphItem;
class TGraphDisplayMarkers;
class TGraphDisplayMarker;

// An index outside a list.
class EListError : public std::out_of_range {
 public:
  explicit EListError(int index);
};

// A vertex array held by an item or graph item: built on the CPU, immutable once stored, and
// put on the GPU by the render thread (which frees its GPU copy once the array is gone).
using TGraphDisplayBufferPtr = render::TSharedVertices;

// Sample records of the three sample data types (tightly packed, written by the host).
struct TGDGISample {
  float Value;
};
struct TGDGISample1Color {
  float Value;
  std::uint32_t Color;  // 0x00BBGGRR
};
struct TGDGISample2Colors {
  float Value;
  std::uint32_t Color;   // 0x00BBGGRR
  std::uint32_t Color2;  // 0x00BBGGRR
};
static_assert(sizeof(TGDGISample) == 4 && sizeof(TGDGISample1Color) == 8 && sizeof(TGDGISample2Colors) == 12);

// What the model tells the display it belongs to, and the little it asks of it. Calls come on the
// interface thread; those marked "lock held" come while the model holds ModelLock.
class TGraphDisplayModelObserver {
 public:
  // The lock shared with the render thread; recursive.
  virtual std::recursive_mutex& ModelLock() = 0;
  // Elements were added, removed or replaced, or a graph's samples resized (lock held).
  virtual void ModelChanged() = 0;
  // An item was appended (lock not held): it becomes the active one when there is none.
  virtual void ItemAdded(TGraphDisplayItem& Item) = 0;
  // Every item is about to go (lock held): none is active any more.
  virtual void ItemsClearing() = 0;
  // An item's view moved: its Position or Zoom (lock held).
  virtual void ViewMoved(TGraphDisplayItem& Item) = 0;
  // An item's Length changed (lock held).
  virtual void LengthChanged(TGraphDisplayItem& Item) = 0;
  // Markers of an item were removed (the marker under the mouse may be gone).
  virtual void MarkersRemoved(TGraphDisplayItem& Item) = 0;
  // Asks whether a marker may be added, deleted, moved (the host's OnMarkerChange); false: no.
  virtual bool AllowMarkerChange(TGraphDisplayItem& Item, TGraphDisplayMarker& Marker,
                                 TGraphDisplayMarkerChangeType Change) = 0;
  // A graph's selection command changed its selection (OnSelection).
  virtual void GraphSelectionChanged(TGraphDisplayGraphItem& Graph) = 0;
  // A graph's zoom command: the view goes to the graph's selection.
  virtual void ZoomToGraphSelection(TGraphDisplayGraphItem& Graph) = 0;
  // Whether a new graph item allows selection (the display's AllowSelect).
  virtual bool AllowSelectionDefault() = 0;

 protected:
  ~TGraphDisplayModelObserver() = default;
};

// The observer a list reports to.
TGraphDisplayModelObserver& ListObserver(TGraphDisplayModelObserver& owner);
TGraphDisplayModelObserver& ListObserver(TGraphDisplayItem& owner);

// The owning list shared by the three list types. TElement is constructed from the list.
// Structural changes run under the display's lock.
template <class TElement, class TOwner>
class TGraphDisplayList {
 public:
  explicit TGraphDisplayList(TOwner& owner) : FOwner(owner) {}
  TGraphDisplayList(const TGraphDisplayList&) = delete;
  TGraphDisplayList& operator=(const TGraphDisplayList&) = delete;

  TOwner& Owner() const { return FOwner; }
  int Count() const { return static_cast<int>(FList.size()); }
  // The element at Index; EListError outside 0 .. Count - 1.
  TElement* GetItem(int Index) const {
    if (Index < 0 || Index >= Count()) throw EListError(Index);
    return FList[static_cast<std::size_t>(Index)].get();
  }
  TElement* operator[](int Index) const { return GetItem(Index); }
  // Replaces the element at Index by `element`, which must have been made for this list, and
  // frees the old one.
  void SetItem(int Index, std::unique_ptr<TElement> element) {
    GetItem(Index);
    if (!element || &element->Owner() != this) throw std::invalid_argument("element belongs to another list");
    std::lock_guard lock(ListObserver(FOwner).ModelLock());
    element->FIndex = Index;
    FList[static_cast<std::size_t>(Index)].swap(element);  // the old one is freed on return
    ListObserver(FOwner).ModelChanged();
  }
  // The list position of `element`, -1 when it is not (or no longer) in the list.
  int IndexOf(const TElement* element) const {
    for (std::size_t i = 0; i < FList.size(); ++i) {
      if (FList[i].get() == element) return static_cast<int>(i);
    }
    return -1;
  }

 protected:
  TElement* Append() {
    auto element = std::make_unique<TElement>(static_cast<typename TElement::TOwnerList&>(*this));
    TElement* raw = element.get();
    std::lock_guard lock(ListObserver(FOwner).ModelLock());
    raw->FIndex = Count();
    FList.push_back(std::move(element));
    ListObserver(FOwner).ModelChanged();
    return raw;
  }
  // Frees `element` if it is still in the list; true when it was. Renumbers in every case.
  bool Remove(const TElement* element) {
    std::lock_guard lock(ListObserver(FOwner).ModelLock());
    const int index = IndexOf(element);
    std::unique_ptr<TElement> doomed;  // destroyed once the list is consistent again
    if (index >= 0) {
      doomed = std::move(FList[static_cast<std::size_t>(index)]);
      FList.erase(FList.begin() + index);
    }
    Renumber();
    ListObserver(FOwner).ModelChanged();
    return index >= 0;
  }
  void RemoveAll() {
    if (FList.empty()) return;
    std::lock_guard lock(ListObserver(FOwner).ModelLock());
    // Free from the back, each element leaving the list before it is destroyed.
    while (!FList.empty()) {
      std::unique_ptr<TElement> last = std::move(FList.back());
      FList.pop_back();
    }
    ListObserver(FOwner).ModelChanged();
  }
  void Renumber() {
    for (std::size_t i = 0; i < FList.size(); ++i) FList[i]->FIndex = static_cast<int>(i);
  }

  TOwner& FOwner;
  std::vector<std::unique_ptr<TElement>> FList;
};

// --- markers ------------------------------------------------------------------------------

class TGraphDisplayMarker {
 public:
  using TOwnerList = TGraphDisplayMarkers;
  explicit TGraphDisplayMarker(TGraphDisplayMarkers& owner) : FOwner(owner) {}
  TGraphDisplayMarker(const TGraphDisplayMarker&) = delete;
  TGraphDisplayMarker& operator=(const TGraphDisplayMarker&) = delete;

  TGraphDisplayMarkers& Owner() const { return FOwner; }
  int Index() const { return FIndex; }
  // Deletes this marker from its list (see TGraphDisplayMarkers::Delete); `this` is gone
  // afterwards when it returns true.
  bool Delete();

  double Position = 0;
  QString Name;
  std::uint32_t Color = 0xC0C0C0;  // 0x00BBGGRR
  bool Movable = true;             // may be dragged with the mouse
  bool Deletable = true;           // may be removed with the right button
  std::int64_t User = 0;           // free for the host

 private:
  template <class, class>
  friend class TGraphDisplayList;
  TGraphDisplayMarkers& FOwner;
  int FIndex = 0;
};

class TGraphDisplayMarkers : public TGraphDisplayList<TGraphDisplayMarker, TGraphDisplayItem> {
 public:
  using TGraphDisplayList::TGraphDisplayList;

  // Appends a marker (colour 0xC0C0C0, movable, deletable) and reports gdmctAdd; when the
  // OnMarkerChange handler refuses, the marker is removed again and nullptr is returned.
  TGraphDisplayMarker* Add();
  // Reports gdmctDelete for the marker at Index (EListError outside the list); when allowed,
  // frees it and returns true if it was still in the list (the handler may remove markers
  // itself, the partner of a marker pair for instance). Returns false when vetoed.
  bool Delete(int Index);
  void Clear();

  bool Visible = true;

 private:
  void Removed();
};

// --- graph items ----------------------------------------------------------------------------

class TGraphDisplayGraphItem {
 public:
  using TOwnerList = TGraphDisplayGraphItems;
  explicit TGraphDisplayGraphItem(TGraphDisplayGraphItems& owner);
  ~TGraphDisplayGraphItem();
  TGraphDisplayGraphItem(const TGraphDisplayGraphItem&) = delete;
  TGraphDisplayGraphItem& operator=(const TGraphDisplayGraphItem&) = delete;

  TGraphDisplayGraphItems& Owner() const { return FOwner; }
  TGraphDisplayItem& Item() const;
  TGraphDisplayModelObserver& Display() const;
  int Index() const { return FIndex; }
  void Delete();

  double Position() const { return FPosition; }
  void SetPosition(double value);  // also marks the vertices for rebuilding

  // The vertices must be regenerated from the samples.
  bool UpdateVertexBuffer() const { return FUpdateVertexBuffer; }
  void SetUpdateVertexBuffer(bool value = true) { FUpdateVertexBuffer = value; }

  // Sample memory: SampleCount records of the GraphDataType's layout (for sonograms
  // SonogramRowCount 32-bit ARGB cells per column, SampleCount counting cells). The host writes
  // the records directly; SetSamplesLength is the only way to size it.
  void* Samples() const { return FSamples.get(); }
  std::int64_t SampleCount() const { return FSampleCount; }
  template <class TRecord>
  std::span<TRecord> Records() const {
    return {static_cast<TRecord*>(FSamples.get()), static_cast<std::size_t>(FSampleCount)};
  }
  // Size of one record (4, 8 or 12 bytes; 4 for a sonogram cell).
  std::size_t RecordSize() const;
  // Resizes the sample memory to Count records (sonograms: Count columns), keeping the
  // existing contents as far as they fit. Throws EGraphDisplayError "Could not allocate <size>
  // continous memory block." when the memory cannot be had, leaving the old memory in place.
  bool SetSamplesLength(std::int64_t Count);

  // Selection operations on this graph's own selection (see TGraphDisplay3D).
  void SelectAll();
  void SelectFromBeginning();
  void SelectToEnd();
  void Zoom();

  QString Name;
  TGraphDisplayGraphItemColorFrom ColorFrom = gdgicfGlobal;
  TGraphDataType GraphDataType = gdgdtSample;
  std::uint32_t Color = 0x00BB00;  // 0x00BBGGRR
  std::uint32_t BottomColor = 0;   // 0x00BBGGRR
  int Group = 0;                   // lane (0 = top) in a gdtMulti item
  std::uint32_t SonogramRowCount = 0;
  int D3DVertexType = kTopologyLineStrip;
  TGraphDisplayType DisplayType = gdtAsParent;
  TGraphDisplayGraphItemStereoID StereoID = gdgisidLeft;
  bool Visible = true;
  bool AllowSelection;  // the display's AllowSelect when created
  double SelectionStart = 0;
  double SelectionEnd = 0;
  TGraphDisplayBufferPtr VertexBufferSamples;
  TGraphDisplayBufferPtr VertexBufferSelection;
  TGraphDisplayBufferPtr VertexBufferUser;
  std::int64_t VertexCountSamples = 0;
  std::int64_t VertexCountUser = 0;
  double SampleAmplitude = 1;
  double MinimumAmplitudeValue = 0;
  TGraphDisplaySamplesVertexBufferUsageType SamplesVertexBufferUsageType = gdsvbutStatic;
  void* User = nullptr;  // free for the host

 private:
  template <class, class>
  friend class TGraphDisplayList;
  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };

  TGraphDisplayGraphItems& FOwner;
  int FIndex = 0;
  double FPosition = 0;
  bool FUpdateVertexBuffer = true;
  std::unique_ptr<void, FreeDeleter> FSamples;
  std::int64_t FSampleCount = 0;
};

class TGraphDisplayGraphItems : public TGraphDisplayList<TGraphDisplayGraphItem, TGraphDisplayItem> {
 public:
  using TGraphDisplayList::TGraphDisplayList;
  TGraphDisplayGraphItem* Add();
  void Delete(int Index);
  void Clear();
};

// --- display items --------------------------------------------------------------------------

struct TGraphDisplayItemAxisBase {
  TGraphFont Font = MakeGraphFont(QStringLiteral("Tahoma"), 8, Qt::white);
  int MarginWidthChars = 6;
  TFloatFormat FloatFormat = ffGeneral;
  int Precision = 3;
  int Digits = 4;
  bool Visible = true;
  int GridCount = 10;
  std::uint32_t GridColor = 0x282828;  // 0x00BBGGRR
  bool GridVisible = true;
};

struct TGraphDisplayItemAxisX : TGraphDisplayItemAxisBase {
  TGraphDisplayItemAxisXPosition Position = gdiapxBoth;
};

struct TGraphDisplayItemAxisY : TGraphDisplayItemAxisBase {
  TGraphDisplayItemAxisYPosition Position = gdiapyBoth;
  TGraphDisplayItemAxisRangeType RangeType = gdiartAutomaticMaximum;
  double CustomRangeMaximum = 1.0;
  double CustomRangeMinimum = 0;
};

struct TGraphDisplayItemAxis {
  TGraphDisplayItemAxisY AxisY;
  TGraphDisplayItemAxisX AxisX;
  bool CenterLine = true;
  double CenterLinePosition = 0;
  std::uint32_t CenterLineColor = 0x707070;  // 0xAARRGGBB
};

struct TGraphDisplayItemLegend {
  TGraphFont Font = MakeGraphFont(QStringLiteral("Tahoma"), 12, Qt::white);
  TGraphDisplayItemLegendPosition Position = gdilpTopLeft;
  bool Visible = true;
};

struct TGraphDisplayItemCaption {
  TGraphFont Font = MakeGraphFont(QStringLiteral("Tahoma"), 14, Qt::white);
  QString Text;
  bool Visible = true;
};

class TGraphDisplayItem {
 public:
  using TOwnerList = TGraphDisplayItems;
  explicit TGraphDisplayItem(TGraphDisplayItems& owner);
  // Takes the display's lock: the render thread never draws a half-destroyed item.
  ~TGraphDisplayItem();
  TGraphDisplayItem(const TGraphDisplayItem&) = delete;
  TGraphDisplayItem& operator=(const TGraphDisplayItem&) = delete;

  TGraphDisplayItems& Owner() const { return FOwner; }
  TGraphDisplayModelObserver& Display() const;
  int Index() const { return FIndex; }
  void Delete();

  // First visible position, held to 0 .. Length - Length / Zoom. Marks every graph for vertex
  // regeneration and the horizontal captions for refreshing.
  double Position() const { return FPosition; }
  void SetPosition(double Value);
  // Total length in position units. Setting it also sets SelectionEnd of the item and of every
  // graph item to the new length.
  double Length() const { return FLength; }
  void SetLength(double Value);
  // Magnification, never below 1. Does not move Position; callers set it afterwards.
  double Zoom() const { return FZoom; }
  void SetZoom(double Value);

  // Marks every graph item for vertex regeneration.
  void SetUpdateVertexBuffer();
  // Largest vertex count among the graphs (sonogram and triangle-list graphs count a third),
  // at least 1.
  std::int64_t MaximumVertexCount() const;
  double MaximumAmplitude() const;       // largest graph SampleAmplitude, from 0
  double MinimumAmplitude() const;       // smallest graph SampleAmplitude, from 3.402823e38
  double MinimumAmplitudeValue() const;  // smallest graph MinimumAmplitudeValue, from 3.402823e38
  int MaximumAmplitudeGraph() const;     // graph with the largest SampleAmplitude above 0, or -1
  int MinimumAmplitudeGraph() const;     // graph with the smallest below 3.402823e38, or -1

  QString Name;
  TGraphDisplayGraphItems GraphItems;
  std::uint32_t BackColor = 0;                // 0x00BBGGRR
  std::uint32_t SelectionColor = 0xCCCCCC;    // 0x00BBGGRR
  int SelectionBlendMode = 0;                 // kept for the host
  std::uint32_t SelectionLineColor = 0xCCCCCC;  // 0x00BBGGRR
  TGraphDisplayType DisplayType = gdtMono;
  TGraphDisplayItemSelectionMode SelectionMode = gdismGlobal;
  bool SelectionMultiLinked = false;  // a per-graph selection change goes to every graph
  int MultiCount = 0;                 // lanes of a gdtMulti item
  TGraphDisplayItemAxis Axis;
  TGraphDisplayItemLegend Legend;
  TGraphDisplayItemCaption Caption;
  double ZoomInMultiplier = 1.25;
  double ZoomOutMultiplier = 0.75;
  double SelectionStart = 0;
  double SelectionEnd = 1;
  TGraphDisplayMarkers Markers;
  double SelectionSnapValue = 0;         // grid of selection edges, 0 = none
  double SelectionSnapDisplayValue = 0;  // grid of drawn selection edges, 0 = none
  double SampleAmplitude = 1;
  bool StartupAnim = false;
  double StartupAnimAngle = 0;
  double StartupAnimStartTime = 0;
  bool Rendering = false;  // a frame of this item is being drawn
  // Initialize has built the item's geometry: only then does the render thread read the item,
  // so a host may fill a new item without the lock until it calls Initialize.
  bool Prepared() const { return FPrepared; }
  void SetPrepared() { FPrepared = true; }  // by the display, under its lock
  TGraphDisplayBufferPtr VertexBufferGridHorizontal;
  TGraphDisplayBufferPtr VertexBufferGridVertical;
  TGraphDisplayBufferPtr VertexBufferCursor;
  TGraphDisplayBufferPtr VertexBufferSelection;
  TGraphDisplayBufferPtr VertexBufferMarkers;
  TGraphDisplayBufferPtr VertexBufferUser;
  std::int64_t VertexCountCoords = 0;
  std::int64_t VertexCountGridVertical = 0;
  std::int64_t VertexCountMarkers = 0;
  std::int64_t VertexCountUser = 0;
  void* User = nullptr;  // free for the host

 private:
  template <class, class>
  friend class TGraphDisplayList;
  TGraphDisplayItems& FOwner;
  int FIndex = 0;
  double FPosition = 0;
  double FLength = 1;
  double FZoom = 1;
  bool FPrepared = false;
};

class TGraphDisplayItems : public TGraphDisplayList<TGraphDisplayItem, TGraphDisplayModelObserver> {
 public:
  using TGraphDisplayList::TGraphDisplayList;
  ~TGraphDisplayItems();

  // Appends an item; when the display has no active item it becomes active.
  TGraphDisplayItem* Add();
  // Frees the item at Index and renumbers the rest; ActiveIndex stays as it was.
  void Delete(int Index);
  // Under the display's lock: no active item (-1), every item freed.
  void Clear();
  // As the other lists, except that a negative Index gives nullptr.
  TGraphDisplayItem* GetItem(int Index) const {
    return Index < 0 ? nullptr : TGraphDisplayList::GetItem(Index);
  }
  TGraphDisplayItem* operator[](int Index) const { return GetItem(Index); }
};

}  // namespace zentova::graph
