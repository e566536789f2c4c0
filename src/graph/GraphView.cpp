// TGraphViewport: view mapping, scroll bar coupling, zoom, show-all, wheel zoom and their
// animations; and the display's view and selection operations, which use it.

#include <cmath>
#include <mutex>

#include "graph/GraphViewport.h"

#include "graph/GraphDisplay3D.h"
#include "graph/GraphMath.h"

namespace zentova::graph {

namespace {

// The active bar's no-update guard for the span of one operation, cleared on every exit.
class NoUpdateGuard {
 public:
  // Switches the active bar's updates off on construction and back on in the destructor, so early
  // returns and exceptions cannot leave the bar frozen.
  explicit NoUpdateGuard(TGraphViewport& display) : FDisplay(display) { FDisplay.ScrollBarNoUpdate(); }
  ~NoUpdateGuard() { FDisplay.ScrollBarUpdate(); }
  NoUpdateGuard(const NoUpdateGuard&) = delete;
  NoUpdateGuard& operator=(const NoUpdateGuard&) = delete;

 private:
  // Held by reference, so a guard must not outlive the viewport it was made for.
  TGraphViewport& FDisplay;
};

// Holds a bar's Tag at 1 while its range is rebuilt.
class TagGuard {
 public:
  // While Tag is nonzero, OnScrollBarChange ignores the bar, so the item's position is not
  // recomputed from a half-rebuilt range. The destructor writes 0 rather than restoring the
  // earlier value.
  explicit TagGuard(int& tag) : FTag(tag) { FTag = 1; }
  ~TagGuard() { FTag = 0; }
  TagGuard(const TagGuard&) = delete;
  TagGuard& operator=(const TagGuard&) = delete;

 private:
  int& FTag;
};


}  // namespace

namespace {
// How often the interface thread looks whether a view animation is over.
constexpr int kAnimationTickMs = 15;
}  // namespace

// The timer ticks every 15 ms. It runs only between StartViewAnimation and EndViewAnimation, and
// each tick asks AnimationTick whether the animation is over. Giving the timer itself as the
// connection's context drops the connection together with the timer.
TGraphViewport::TGraphViewport(TGraphDisplay3D& display) : FDisplay(display) {
  FAnimationTimer.setInterval(kAnimationTickMs);
  QObject::connect(&FAnimationTimer, &QTimer::timeout, &FAnimationTimer, [this] { AnimationTick(); });
}

// Stopping the timer first means no tick can reach AnimationTick while the viewport is being torn
// down.
TGraphViewport::~TGraphViewport() { FAnimationTimer.stop(); }

// --- view setters -------------------------------------------------------------------------------

double TGraphDisplay3D::VisibleLength() const {
  // Returns 0 when there is no active item; otherwise the math helper works it out from the item's
  // length and zoom.
  const TGraphDisplayItem* item = ActiveItem();
  return item ? math::VisibleLength(item->Length(), item->Zoom()) : 0;
}

// Maps the bar's scale back to item units: bar position 250 of max 1000 with length 8000 gives
// 2000. A bar type of none reports max 0, which is caught here before the division.
double TGraphDisplay3D::VisiblePosition() const {
  const TGraphDisplayItem* item = ActiveItem();
  const double max = FViewport.GetScrollBarMax();
  if (!item || max == 0) return 0;
  return FViewport.GetScrollBarPosition() / max * item->Length();
}

// --- mapping --------------------------------------------------------------------------------------

double TGraphViewport::MousePosition2XValue(int X) {
  TGraphDisplayItem* item = FDisplay.ActiveItem();
  if (!item) return 0;
  const double length = item->Length();
  double base = length;
  // Only graph 0 of the active item decides. In either dynamic mode the mapped range is one sample
  // step longer than the item.
  if (GraphIsInDynamicMode(FDisplay.FActiveIndex, 0) || GraphIsInDynamicAlwaysMode(FDisplay.FActiveIndex, 0)) {
    base = length + SampleLength(FDisplay.FActiveIndex, 0);
  }
  const math::MouseMapping mapping =
      math::MouseToPosition(item->Position(), length, base, item->Zoom(), X, FDisplay.FPanelSample->width());
  // No hover test runs while a marker or the selection is being dragged, or when markers are
  // hidden or absent.
  if (!FDisplay.FPanelSample->FMovingMarker && !FDisplay.FPanelSample->FMovingSelection && FDisplay.ShowMarkers && item->Markers.Count() > 0) {
    FDisplay.HoverTest(*item, mapping.value, mapping.tolerance);
  }
  return mapping.value;
}

// Returns the lane under panel row Y for the active item's MultiCount, or 0 without an active
// item.
int TGraphViewport::MousePosition2Index(int Y) const {
  const TGraphDisplayItem* item = FDisplay.ActiveItem();
  return item ? math::LaneAt(item->MultiCount, Y, FDisplay.FPanelSample->height()) : 0;
}

double TGraphViewport::XPercentValue2ViewPercent(double X) const {
  const TGraphDisplayItem* item = FDisplay.ActiveItem();
  if (!item) return 0;
  return math::ViewFraction(X, item->Length(), item->Position(), FDisplay.VisibleLength());
}

// For an invalid index X comes back unsnapped. This also holds for the display variant below.
double TGraphViewport::SelectionPositionSnap(int Index, double X) const {
  return FDisplay.ValidIndex(Index) ? math::SnapToGrid(X, FDisplay.Items.GetItem(Index)->SelectionSnapValue) : X;
}

double TGraphViewport::SelectionPositionSnapDisplay(int Index, double X) const {
  return FDisplay.ValidIndex(Index) ? math::SnapToGrid(X, FDisplay.Items.GetItem(Index)->SelectionSnapDisplayValue) : X;
}

// Distance between neighbouring samples: length 10 with 11 samples gives 10 / 10 = 1. With fewer
// than 2 samples it returns 0, which keeps the divisor from being 0 or −1.
double TGraphViewport::SampleLength(int Index, int GraphItemIndex) const {
  if (!FDisplay.ValidIndex(Index)) return 0;
  const TGraphDisplayItem* item = FDisplay.Items.GetItem(Index);
  if (GraphItemIndex < 0 || GraphItemIndex >= item->GraphItems.Count()) return 0;
  const std::int64_t count = item->GraphItems.GetItem(GraphItemIndex)->SampleCount();
  return count < 2 ? 0 : item->Length() / static_cast<double>(count - 1);
}

// All three must hold: the display-wide usage is Dynamic, the graph is a line strip, and the
// graph's own usage is Dynamic.
bool TGraphViewport::GraphIsInDynamicMode(int Index, int GraphIndex) const {
  if (FDisplay.SamplesVertexBufferUsageType != gdsvbutDynamic || !FDisplay.ValidIndex(Index)) return false;
  const TGraphDisplayItem* item = FDisplay.Items.GetItem(Index);
  if (GraphIndex < 0 || GraphIndex >= item->GraphItems.Count()) return false;
  const TGraphDisplayGraphItem* graph = item->GraphItems.GetItem(GraphIndex);
  return graph->D3DVertexType == kTopologyLineStrip && graph->SamplesVertexBufferUsageType == gdsvbutDynamic;
}

// Unlike dynamic mode, this does not check the graph's own usage type. The display-wide setting
// and line-strip topology are enough.
bool TGraphViewport::GraphIsInDynamicAlwaysMode(int Index, int GraphIndex) const {
  if (FDisplay.SamplesVertexBufferUsageType != gdsvbutDynamicAlways || !FDisplay.ValidIndex(Index)) return false;
  const TGraphDisplayItem* item = FDisplay.Items.GetItem(Index);
  if (GraphIndex < 0 || GraphIndex >= item->GraphItems.Count()) return false;
  return item->GraphItems.GetItem(GraphIndex)->D3DVertexType == kTopologyLineStrip;
}

// Whether the bar type is Windows is passed on to the math limit.
double TGraphViewport::LimitZoom(double ZoomValue) const {
  return math::LimitZoom(ZoomValue, FDisplay.FScrollBarType == gdsbtWindows);
}

// --- scroll bar coupling ----------------------------------------------------------------------

double TGraphViewport::GetScrollBarMax() const {
  // Every bar query returns 0 when there is no bar.
  switch (FDisplay.FScrollBarType) {
    case gdsbtWindows: return FDisplay.FScrollBarSample->Max();
    case gdsbtFlat: return FDisplay.FFlatScrollBarSample->Max();
    default: return 0;
  }
}

double TGraphViewport::GetScrollBarPageSize() const {
  switch (FDisplay.FScrollBarType) {
    case gdsbtWindows: return FDisplay.FScrollBarSample->PageSize();
    case gdsbtFlat: return FDisplay.FFlatScrollBarSample->PageSize();
    default: return 0;
  }
}

double TGraphViewport::GetScrollBarPosition() const {
  switch (FDisplay.FScrollBarType) {
    case gdsbtWindows: return FDisplay.FScrollBarSample->Position();
    // The flat bar's position is converted to the display scale, so callers see one scale for both
    // bar types.
    case gdsbtFlat:
      return math::FlatToDisplayPosition(FDisplay.FFlatScrollBarSample->Position(), FDisplay.FFlatScrollBarSample->Max(),
                                         FDisplay.FFlatScrollBarSample->PageSize());
    default: return 0;
  }
}

// Takes a display-scale value. On the Windows bar it is clamped to the last page start, otherwise
// truncated: with max 1000 and page 100, 950.7 becomes 900 and 412.9 becomes 412.
void TGraphViewport::SetScrollBarPosition(double Value) {
  if (FDisplay.FScrollBarType == gdsbtWindows) {
    TSampleScrollBar& bar = *FDisplay.FScrollBarSample;
    const int last = bar.Max() - bar.PageSize();
    bar.SetPosition(Value >= last ? last : math::TruncToInt(Value));  // the bar keeps it >= Min
  } else if (FDisplay.FScrollBarType == gdsbtFlat) {
    TSampleFlatScrollBar& bar = *FDisplay.FFlatScrollBarSample;
    bar.SetPosition(math::DisplayToFlatPosition(Value, bar.Max(), bar.PageSize()));  // ignored outside its range
  }
}

// The Windows bar takes the max rounded to an int; the flat bar keeps the fraction.
void TGraphViewport::SetScrollBarMax(double Value) {
  if (FDisplay.FScrollBarType == gdsbtWindows) {
    FDisplay.FScrollBarSample->SetMax(math::RoundToInt(Value));
  } else if (FDisplay.FScrollBarType == gdsbtFlat) {
    FDisplay.FFlatScrollBarSample->SetMax(Value);
  }
}

// Tag is the rebuild flag set by TagGuard. Without a bar it reads as 0, and writing it does
// nothing.
int TGraphViewport::GetScrollBarTag() const {
  switch (FDisplay.FScrollBarType) {
    case gdsbtWindows: return FDisplay.FScrollBarSample->Tag;
    case gdsbtFlat: return FDisplay.FFlatScrollBarSample->Tag;
    default: return 0;
  }
}

void TGraphViewport::SetScrollBarTag(int Value) {
  if (FDisplay.FScrollBarType == gdsbtWindows) {
    FDisplay.FScrollBarSample->Tag = Value;
  } else if (FDisplay.FScrollBarType == gdsbtFlat) {
    FDisplay.FFlatScrollBarSample->Tag = Value;
  }
}

// Rebuilds the active bar's range for the active item's zoom. ZoomToRange and WMMouseWheel call
// this while already holding FCriticalSection, so the lock has to allow re-entry.
void TGraphViewport::SetScrollBar() {
  TGraphDisplayItem* item = FDisplay.ActiveItem();
  if (!item) return;
  {
    std::lock_guard lock(FDisplay.FCriticalSection);
    const double zoom = item->Zoom();
    if (FDisplay.FScrollBarType == gdsbtWindows) {
      TSampleScrollBar& bar = *FDisplay.FScrollBarSample;
      // A zoom of 1 or less, or NaN, shows the whole item: the max is one page and the position is
      // 0.
      if (!(zoom > 1)) {
        bar.SetMax(static_cast<int>(math::kScrollBarPage));
        bar.SetPosition(0);
        return;
      }
      // Any change notification the bar raises during SetMax and SetPosition below is ignored by
      // OnScrollBarChange.
      TagGuard guard(bar.Tag);
      // The old max and position go in, so the place in view can carry over into the new range.
      // The Windows result is truncated to ints.
      const math::ScrollRange range = math::RescaleScrollBar(zoom, bar.Max(), bar.Position(), true);
      bar.SetMax(math::TruncToInt(range.max));
      bar.SetPosition(math::TruncToInt(range.position));
    } else if (FDisplay.FScrollBarType == gdsbtFlat) {
      TSampleFlatScrollBar& bar = *FDisplay.FFlatScrollBarSample;
      if (!(zoom > 1)) {
        bar.SetMax(math::kScrollBarPage);
        bar.SetPosition(0);
        return;
      }
      TagGuard guard(bar.Tag);
      const math::ScrollRange range = math::RescaleScrollBar(zoom, bar.Max(), bar.Position(), false);
      bar.SetMax(range.max);
      bar.SetPosition(range.position);
    } else {
      return;
    }
  }
  // Reached only after a rebuild at zoom above 1; the x-axis captions are then rebuilt for the new
  // view.
  FDisplay.FCaptions.SetCaptionsXNeedUpdating();
}

// Moves the item to the bar: position 250 of max 1000 with length 8000 gives 2000. OnScroll runs
// outside this method's own lock but inside any lock the caller holds.
void TGraphViewport::OnScrollBarChange(QObject*) {
  TGraphDisplayItem* item = FDisplay.ActiveItem();
  if (!item || FDisplay.FScrollBarType == gdsbtNone || GetScrollBarTag() != 0) return;
  {
    std::lock_guard lock(FDisplay.FCriticalSection);
    const double max = GetScrollBarMax();
    item->SetPosition(max > 0 ? GetScrollBarPosition() / max * item->Length() : 0);
    FDisplay.FCaptions.SetCaptionsXNeedUpdating();
  }
  if (FDisplay.OnScroll) FDisplay.OnScroll(&FDisplay);
}

// Inverse of OnScrollBarChange: position 2000 of length 8000 with max 1000 puts the bar at 250.
// The guard keeps the bar from updating during the move.
void TGraphViewport::UpdateScrollBarPosition() {
  const TGraphDisplayItem* item = FDisplay.ActiveItem();
  if (!item) return;
  NoUpdateGuard guard(*this);
  const double length = item->Length();
  SetScrollBarPosition(length == 0 ? 0 : item->Position() / length * GetScrollBarMax());
}

// The index is stored without a range check. The startup animation runs only for a valid index
// with Animate on, and the bar is then rebuilt for the new item.
void TGraphDisplay3D::SetActiveIndex(int Value) {
  {
    std::lock_guard lock(FCriticalSection);
    FActiveIndex = Value;
  }
  if (Animate && ValidIndex(Value)) SetupStartupAnim(Value);
  FViewport.SetScrollBar();
}

// --- zoom -----------------------------------------------------------------------------------------

bool TGraphViewport::AnimatingAt(const TGraphDisplayItem& Item, double Now) const {
  // True only while the running animation belongs to this item and its fraction is still below 1.
  return FAnimation && FAnimation->item == &Item && math::AnimationFraction(FAnimation->value, Now) < 1;
}

// Needs the master switch, membership in the animation set, and a positive duration. A zero
// duration makes callers fire OnZoomAfter at once.
bool TGraphViewport::AnimationEnabled(TGraphDisplayAnimation Animation) const {
  return FDisplay.Animate && FDisplay.Animations.Contains(Animation) && FDisplay.AnimationDuration > 0;
}

bool TGraphViewport::FollowingPlayback() { return FDisplay.SampleScroll && FDisplay.IsPlaying(); }

// The item already holds the end view, so the interpolated view is returned only for the item
// being animated.
math::TView TGraphViewport::ShownView(const TGraphDisplayItem& Item, double Now) const {
  if (FAnimation && FAnimation->item == &Item) return math::AnimatedView(FAnimation->value, Item.Length(), Now);
  return {Item.Position(), Item.Zoom()};
}

// Returns a default view when there is no active item.
math::TView TGraphViewport::ShownView() const {
  std::lock_guard lock(FDisplay.FCriticalSection);
  const TGraphDisplayItem* item = FDisplay.ActiveItem();
  return item ? ShownView(*item, FDisplay.AnimationClock()) : math::TView{};
}

bool TGraphViewport::ViewAnimating() const {
  std::lock_guard lock(FDisplay.FCriticalSection);
  return FAnimation.has_value();
}

math::TView TGraphViewport::ViewBeforeChange(const TGraphDisplayItem& Item) {
  std::lock_guard lock(FDisplay.FCriticalSection);
  // A view animating already goes on from what is shown now, not from where it was heading.
  return FAnimation && FAnimation->item == &Item ? ShownView(Item, FDisplay.AnimationClock()) : math::TView{Item.Position(), Item.Zoom()};
}

// The end view is read from the item, so callers apply it before calling. The duration is copied
// at start, so later changes to AnimationDuration leave a running animation alone.
void TGraphViewport::StartViewAnimation(TGraphDisplayItem& Item, const math::TView& From, double Anchor, double Place,
                                         math::TEasing Easing, bool ZoomEvents) {
  const math::TView to{Item.Position(), Item.Zoom()};
  // With nothing to animate, OnZoomAfter fires here, in place of the animation's end.
  if (From == to) {
    if (ZoomEvents && FDisplay.OnZoomAfter) FDisplay.OnZoomAfter(&FDisplay, &Item, Item.Zoom());
    return;
  }
  {
    std::lock_guard lock(FDisplay.FCriticalSection);
    math::TViewAnimation value;
    value.from = From;
    value.to = to;
    value.anchor = Anchor;
    value.place = Place;
    value.easing = Easing;
    value.start = FDisplay.AnimationClock();
    value.duration = FDisplay.AnimationDuration;
    // Replaces any running animation without firing its events. Callers end the old one first.
    FAnimation = TRunningAnimation{value, &Item, ZoomEvents};
  }
  FAnimationTimer.start();
  FDisplay.RequestFrame();
}

// Safe to call with no animation running; it then only stops the timer. Swapping under the lock
// lets exactly one caller take the ended animation.
void TGraphViewport::EndViewAnimation() {
  std::optional<TRunningAnimation> ended;
  {
    std::lock_guard lock(FDisplay.FCriticalSection);
    ended.swap(FAnimation);
    // Per-frame windows were built for the views on the way: the end view needs its own.
    if (ended && FDisplay.Items.IndexOf(ended->item) >= 0) ended->item->SetUpdateVertexBuffer();
  }
  FAnimationTimer.stop();
  if (!ended) return;
  FDisplay.RequestFrame();
  // OnZoomAfter runs outside the lock, and only if the item is still in Items.
  if (ended->zoomEvents && FDisplay.OnZoomAfter && FDisplay.Items.IndexOf(ended->item) >= 0) {
    FDisplay.OnZoomAfter(&FDisplay, ended->item, ended->item->Zoom());
  }
}

// Ends the animation once it has finished, or when its item has been removed or is no longer
// active. With no animation at all, it just stops the timer.
void TGraphViewport::AnimationTick() {
  bool over = true;
  {
    std::lock_guard lock(FDisplay.FCriticalSection);
    if (FAnimation) {
      const bool shown = FDisplay.Items.IndexOf(FAnimation->item) >= 0 && FAnimation->item == FDisplay.ActiveItem();
      over = !shown || math::AnimationFraction(FAnimation->value, FDisplay.AnimationClock()) >= 1;
    }
  }
  if (over) EndViewAnimation();
}

// Zooms to the active item's selection and fires the zoom events.
void TGraphDisplay3D::Zoom() {
  const TGraphDisplayItem* item = ActiveItem();
  if (item) FViewport.ZoomToRange(item->SelectionStart, item->SelectionEnd, true);
}

void TGraphDisplay3D::ShowAll() { FViewport.ShowAll(); }

// Length 10000 with selection 2000–4500 gives span 2500, zoom LimitZoom(4) and start 0.2, so the
// bar goes to trunc(max × 0.2).
void TGraphViewport::ZoomToRange(double SelectionStart, double SelectionEnd, bool FireEvents) {
  TGraphDisplayItem* item = FDisplay.ActiveItem();
  if (!item) return;
  const double length = item->Length();
  if (SelectionStart == 0 && SelectionEnd == length) return;  // nothing to zoom to
  const double span = SelectionEnd - SelectionStart;
  // A zero span would divide by zero in length / span.
  if (span == 0 || length == 0) return;
  const double start = SelectionStart / length;
  // This is taken before EndViewAnimation clears the animation, or the mid-animation view on
  // screen would be lost.
  const math::TView from = ViewBeforeChange(*item);
  // A pending OnZoomAfter of the previous animation fires here, before the new zoom.
  EndViewAnimation();
  // The anchor of the way there, from the view before the change.
  const math::ZoomAnchor anchor =
      math::ZoomToRangeAnchor(SelectionStart, SelectionEnd, length, from.position, length / from.zoom);

  // The view goes to its end at once; an animation only shows the way there.
  {
    std::lock_guard lock(FDisplay.FCriticalSection);
    // Zoom comes first because SetScrollBar builds the bar's range from it.
    item->SetZoom(LimitZoom(length / span));
    SetScrollBar();
    SetScrollBarPosition(std::trunc(GetScrollBarMax() * start));
    // Called directly because the bar's own notification was suppressed during the rebuild.
    // OnScroll therefore runs under the lock.
    OnScrollBarChange(&FDisplay);
    // The exact selection start replaces the position derived from the truncated bar value.
    item->SetPosition(SelectionStart);
  }
  if (FireEvents && FDisplay.OnZoom) FDisplay.OnZoom(&FDisplay, item, item->Zoom());
  if (AnimationEnabled(gdaZoomSelection)) {
    StartViewAnimation(*item, from, anchor.anchor, anchor.place, math::TEasing::EaseOut, FireEvents);
  } else if (FireEvents && FDisplay.OnZoomAfter) {
    FDisplay.OnZoomAfter(&FDisplay, item, item->Zoom());
  }
}

// Returns at once if the whole item is already shown. It never fires zoom events.
void TGraphViewport::ShowAll() {
  TGraphDisplayItem* item = FDisplay.ActiveItem();
  if (!item) return;
  if (item->Zoom() == 1 && item->Position() == 0) return;
  const double length = item->Length();
  const math::TView from = ViewBeforeChange(*item);
  EndViewAnimation();
  const math::ZoomAnchor anchor =
      math::ShowAllAnchor(item->SelectionStart, item->SelectionEnd, length, from.position, length / from.zoom);
  {
    std::lock_guard lock(FDisplay.FCriticalSection);
    item->SetZoom(1);
    SetScrollBarPosition(0);
    SetScrollBar();
    item->SetPosition(0);
  }
  // A zero-length item is not animated, because the view helpers divide by the length.
  if (AnimationEnabled(gdaShowAll) && length != 0) {
    StartViewAnimation(*item, from, anchor.anchor, anchor.place, math::TEasing::EaseOut, false);
  }
}

// OnMouseWheel fires even when wheel zoom is off, and the result is then false. With wheel zoom on
// it is true, even without an active item.
bool TGraphViewport::WMMouseWheel(std::int16_t WheelDelta) {
  if (FDisplay.OnMouseWheel) FDisplay.OnMouseWheel(&FDisplay, WheelDelta);
  if (!FDisplay.AllowWheelZoom) return false;
  TGraphDisplayItem* item = FDisplay.ActiveItem();
  if (!item) return true;

  const double length = item->Length();
  // This call may also run the marker hover test.
  const double mouseValue = MousePosition2XValue(FDisplay.FMouseX);
  // Length 1000 with the mouse at value 250 gives anchor 0.25. On an 800-pixel panel with the
  // mouse at x 200, place is also 0.25.
  const double anchor = length == 0 ? 0 : mouseValue / length;
  const int width = FDisplay.FPanelSample->width();
  const double place = width > 0 ? static_cast<double>(FDisplay.FMouseX) / width : 0;
  const double zoom1 = math::WheelTargetZoom(item->Zoom(), WheelDelta, item->ZoomInMultiplier, item->ZoomOutMultiplier);
  const math::TView from = ViewBeforeChange(*item);
  EndViewAnimation();
  // Reads item->Zoom() at call time, so after SetZoom it uses the new visible length.
  auto anchoredPosition = [&] { return math::AnchoredPosition(length, anchor, length / item->Zoom(), place); };

  bool following = false;
  {
    std::lock_guard lock(FDisplay.FCriticalSection);
    item->SetZoom(LimitZoom(zoom1));
    following = FollowingPlayback();
    // While following playback, the bar is not rebuilt and OnZoom is not fired. The position is
    // set directly.
    if (following) {
      item->SetPosition(anchoredPosition());
    } else {
      SetScrollBar();
      // The bar's change notification places the view; without a bar it is placed here.
      SetScrollBarPosition(std::trunc(GetScrollBarMax() * anchor - GetScrollBarPageSize() * place));
      if (FDisplay.FScrollBarType == gdsbtNone) item->SetPosition(anchoredPosition());
    }
  }
  if (!following && FDisplay.OnZoom) FDisplay.OnZoom(&FDisplay, item, item->Zoom());
  if (AnimationEnabled(gdaMouseWheelZoom)) {
    StartViewAnimation(*item, from, anchor, place, math::TEasing::Linear, true);
  } else if (FDisplay.OnZoomAfter) {
    FDisplay.OnZoomAfter(&FDisplay, item, item->Zoom());
  }
  return true;
}

// --- selection operations -------------------------------------------------------------------------

void TGraphDisplay3D::SelectAll() {
  // The selection becomes the whole item. Like the two methods below, it passes nullptr as
  // OnSelection's third argument.
  TGraphDisplayItem* item = ActiveItem();
  if (!item) return;
  {
    std::lock_guard lock(FCriticalSection);
    item->SelectionStart = 0;
    item->SelectionEnd = item->Length();
  }
  RequestFrame();
  if (OnSelection) OnSelection(this, item, nullptr);
}

void TGraphDisplay3D::SelectFromBeginning() {
  TGraphDisplayItem* item = ActiveItem();
  if (!item) return;
  {
    std::lock_guard lock(FCriticalSection);
    item->SelectionStart = 0;
  }
  RequestFrame();
  if (OnSelection) OnSelection(this, item, nullptr);
}

void TGraphDisplay3D::SelectToEnd() {
  TGraphDisplayItem* item = ActiveItem();
  if (!item) return;
  {
    std::lock_guard lock(FCriticalSection);
    item->SelectionEnd = item->Length();
  }
  RequestFrame();
  if (OnSelection) OnSelection(this, item, nullptr);
}

// Index is checked even when AllItems is true. The positions are neither ordered nor clamped, and
// no OnSelection event fires.
void TGraphDisplay3D::SetSelection(int Index, double StartPosition, double EndPosition, bool AllItems) {
  if (!ValidIndex(Index)) return;
  std::lock_guard lock(FCriticalSection);
  for (int i = 0; i < Items.Count(); ++i) {
    if (!AllItems && i != Index) continue;
    Items.GetItem(i)->SelectionStart = StartPosition;
    Items.GetItem(i)->SelectionEnd = EndPosition;
  }
  RequestFrame();
}

}  // namespace zentova::graph
