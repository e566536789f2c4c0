// TGraphDisplay3D: view mapping, scroll bar coupling, zoom, show-all, wheel zoom and the
// selection operations. The arithmetic itself is in GraphMath.

#include <cmath>
#include <mutex>

#include "graph/GraphDisplay3D.h"
#include "graph/GraphMath.h"

namespace zentova::graph {

namespace {

// The active bar's no-update guard for the span of one operation, cleared on every exit.
class NoUpdateGuard {
 public:
  explicit NoUpdateGuard(TGraphDisplay3D& display) : FDisplay(display) { FDisplay.ScrollBarNoUpdate(); }
  ~NoUpdateGuard() { FDisplay.ScrollBarUpdate(); }
  NoUpdateGuard(const NoUpdateGuard&) = delete;
  NoUpdateGuard& operator=(const NoUpdateGuard&) = delete;

 private:
  TGraphDisplay3D& FDisplay;
};

// Holds a bar's Tag at 1 while its range is rebuilt.
class TagGuard {
 public:
  explicit TagGuard(int& tag) : FTag(tag) { FTag = 1; }
  ~TagGuard() { FTag = 0; }
  TagGuard(const TagGuard&) = delete;
  TagGuard& operator=(const TagGuard&) = delete;

 private:
  int& FTag;
};


}  // namespace

// --- view setters -------------------------------------------------------------------------------

double TGraphDisplay3D::VisibleLength() const {
  const TGraphDisplayItem* item = ActiveItem();
  return item ? math::VisibleLength(item->Length(), item->Zoom()) : 0;
}

double TGraphDisplay3D::VisiblePosition() const {
  const TGraphDisplayItem* item = ActiveItem();
  const double max = GetScrollBarMax();
  if (!item || max == 0) return 0;
  return GetScrollBarPosition() / max * item->Length();
}

// --- mapping --------------------------------------------------------------------------------------

double TGraphDisplay3D::MousePosition2XValue(int X) {
  TGraphDisplayItem* item = ActiveItem();
  if (!item) return 0;
  const double length = item->Length();
  double base = length;
  if (GraphIsInDynamicMode(FActiveIndex, 0) || GraphIsInDynamicAlwaysMode(FActiveIndex, 0)) {
    base = length + SampleLength(FActiveIndex, 0);
  }
  const math::MouseMapping mapping =
      math::MouseToPosition(item->Position(), length, base, item->Zoom(), X, FPanelSample->width());
  if (!FPanelSample->FMovingMarker && !FPanelSample->FMovingSelection && ShowMarkers && item->Markers.Count() > 0) {
    HoverTest(*item, mapping.value, mapping.tolerance);
  }
  return mapping.value;
}

int TGraphDisplay3D::MousePosition2Index(int Y) const {
  const TGraphDisplayItem* item = ActiveItem();
  return item ? math::LaneAt(item->MultiCount, Y, FPanelSample->height()) : 0;
}

double TGraphDisplay3D::XPercentValue2ViewPercent(double X) const {
  const TGraphDisplayItem* item = ActiveItem();
  if (!item) return 0;
  return math::ViewFraction(X, item->Length(), item->Position(), VisibleLength());
}

double TGraphDisplay3D::SelectionPositionSnap(int Index, double X) const {
  return ValidIndex(Index) ? math::SnapToGrid(X, Items.GetItem(Index)->SelectionSnapValue) : X;
}

double TGraphDisplay3D::SelectionPositionSnapDisplay(int Index, double X) const {
  return ValidIndex(Index) ? math::SnapToGrid(X, Items.GetItem(Index)->SelectionSnapDisplayValue) : X;
}

double TGraphDisplay3D::SampleLength(int Index, int GraphItemIndex) const {
  if (!ValidIndex(Index)) return 0;
  const TGraphDisplayItem* item = Items.GetItem(Index);
  if (GraphItemIndex < 0 || GraphItemIndex >= item->GraphItems.Count()) return 0;
  const std::int64_t count = item->GraphItems.GetItem(GraphItemIndex)->SampleCount();
  return count < 2 ? 0 : item->Length() / static_cast<double>(count - 1);
}

bool TGraphDisplay3D::GraphIsInDynamicMode(int Index, int GraphIndex) const {
  if (SamplesVertexBufferUsageType != gdsvbutDynamic || !ValidIndex(Index)) return false;
  const TGraphDisplayItem* item = Items.GetItem(Index);
  if (GraphIndex < 0 || GraphIndex >= item->GraphItems.Count()) return false;
  const TGraphDisplayGraphItem* graph = item->GraphItems.GetItem(GraphIndex);
  return graph->D3DVertexType == kTopologyLineStrip && graph->SamplesVertexBufferUsageType == gdsvbutDynamic;
}

bool TGraphDisplay3D::GraphIsInDynamicAlwaysMode(int Index, int GraphIndex) const {
  if (SamplesVertexBufferUsageType != gdsvbutDynamicAlways || !ValidIndex(Index)) return false;
  const TGraphDisplayItem* item = Items.GetItem(Index);
  if (GraphIndex < 0 || GraphIndex >= item->GraphItems.Count()) return false;
  return item->GraphItems.GetItem(GraphIndex)->D3DVertexType == kTopologyLineStrip;
}

double TGraphDisplay3D::LimitZoom(double ZoomValue) const {
  return math::LimitZoom(ZoomValue, FScrollBarType == gdsbtWindows);
}

// --- scroll bar coupling ----------------------------------------------------------------------

double TGraphDisplay3D::GetScrollBarMax() const {
  switch (FScrollBarType) {
    case gdsbtWindows: return FScrollBarSample->Max();
    case gdsbtFlat: return FFlatScrollBarSample->Max();
    default: return 0;
  }
}

double TGraphDisplay3D::GetScrollBarPageSize() const {
  switch (FScrollBarType) {
    case gdsbtWindows: return FScrollBarSample->PageSize();
    case gdsbtFlat: return FFlatScrollBarSample->PageSize();
    default: return 0;
  }
}

double TGraphDisplay3D::GetScrollBarPosition() const {
  switch (FScrollBarType) {
    case gdsbtWindows: return FScrollBarSample->Position();
    case gdsbtFlat:
      return math::FlatToDisplayPosition(FFlatScrollBarSample->Position(), FFlatScrollBarSample->Max(),
                                         FFlatScrollBarSample->PageSize());
    default: return 0;
  }
}

void TGraphDisplay3D::SetScrollBarPosition(double Value) {
  if (FScrollBarType == gdsbtWindows) {
    TSampleScrollBar& bar = *FScrollBarSample;
    const int last = bar.Max() - bar.PageSize();
    bar.SetPosition(Value >= last ? last : math::TruncToInt(Value));  // the bar keeps it >= Min
  } else if (FScrollBarType == gdsbtFlat) {
    TSampleFlatScrollBar& bar = *FFlatScrollBarSample;
    bar.SetPosition(math::DisplayToFlatPosition(Value, bar.Max(), bar.PageSize()));  // ignored outside its range
  }
}

void TGraphDisplay3D::SetScrollBarMax(double Value) {
  if (FScrollBarType == gdsbtWindows) {
    FScrollBarSample->SetMax(math::RoundToInt(Value));
  } else if (FScrollBarType == gdsbtFlat) {
    FFlatScrollBarSample->SetMax(Value);
  }
}

int TGraphDisplay3D::GetScrollBarTag() const {
  switch (FScrollBarType) {
    case gdsbtWindows: return FScrollBarSample->Tag;
    case gdsbtFlat: return FFlatScrollBarSample->Tag;
    default: return 0;
  }
}

void TGraphDisplay3D::SetScrollBarTag(int Value) {
  if (FScrollBarType == gdsbtWindows) {
    FScrollBarSample->Tag = Value;
  } else if (FScrollBarType == gdsbtFlat) {
    FFlatScrollBarSample->Tag = Value;
  }
}

void TGraphDisplay3D::SetScrollBar() {
  TGraphDisplayItem* item = ActiveItem();
  if (!item) return;
  {
    std::lock_guard lock(FCriticalSection);
    const double zoom = item->Zoom();
    if (FScrollBarType == gdsbtWindows) {
      TSampleScrollBar& bar = *FScrollBarSample;
      if (!(zoom > 1)) {
        bar.SetMax(static_cast<int>(math::kScrollBarPage));
        bar.SetPosition(0);
        return;
      }
      TagGuard guard(bar.Tag);
      const math::ScrollRange range = math::RescaleScrollBar(zoom, bar.Max(), bar.Position(), true);
      bar.SetMax(math::TruncToInt(range.max));
      bar.SetPosition(math::TruncToInt(range.position));
    } else if (FScrollBarType == gdsbtFlat) {
      TSampleFlatScrollBar& bar = *FFlatScrollBarSample;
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
  FCaptionsXNeedUpdating = true;
}

void TGraphDisplay3D::OnScrollBarChange(QObject*) {
  TGraphDisplayItem* item = ActiveItem();
  if (!item || FScrollBarType == gdsbtNone || GetScrollBarTag() != 0) return;
  {
    std::lock_guard lock(FCriticalSection);
    const double max = GetScrollBarMax();
    item->SetPosition(max > 0 ? GetScrollBarPosition() / max * item->Length() : 0);
    FCaptionsXNeedUpdating = true;
  }
  if (OnScroll) OnScroll(this);
}

void TGraphDisplay3D::UpdateScrollBarPosition() {
  const TGraphDisplayItem* item = ActiveItem();
  if (!item) return;
  NoUpdateGuard guard(*this);
  const double length = item->Length();
  SetScrollBarPosition(length == 0 ? 0 : item->Position() / length * GetScrollBarMax());
}

void TGraphDisplay3D::SetActiveIndex(int Value) {
  {
    std::lock_guard lock(FCriticalSection);
    FActiveIndex = Value;
  }
  if (Animate && ValidIndex(Value)) SetupStartupAnim(Value);
  SetScrollBar();
}

// --- zoom -----------------------------------------------------------------------------------------

bool TGraphDisplay3D::AnimationEnabled(TGraphDisplayAnimation Animation) const {
  return Animate && Animations.Contains(Animation) && AnimationDuration > 0;
}

bool TGraphDisplay3D::FollowingPlayback() { return SampleScroll && IsPlaying(); }

math::TView TGraphDisplay3D::ShownView(const TGraphDisplayItem& Item, double Now) const {
  if (FAnimation && FAnimation->item == &Item) return math::AnimatedView(FAnimation->value, Item.Length(), Now);
  return {Item.Position(), Item.Zoom()};
}

math::TView TGraphDisplay3D::ShownView() const {
  std::lock_guard lock(FCriticalSection);
  const TGraphDisplayItem* item = ActiveItem();
  return item ? ShownView(*item, AnimationClock()) : math::TView{};
}

bool TGraphDisplay3D::ViewAnimating() const {
  std::lock_guard lock(FCriticalSection);
  return FAnimation.has_value();
}

math::TView TGraphDisplay3D::ViewBeforeChange(const TGraphDisplayItem& Item) {
  std::lock_guard lock(FCriticalSection);
  // A view animating already goes on from what is shown now, not from where it was heading.
  return FAnimation && FAnimation->item == &Item ? ShownView(Item, AnimationClock()) : math::TView{Item.Position(), Item.Zoom()};
}

void TGraphDisplay3D::StartViewAnimation(TGraphDisplayItem& Item, const math::TView& From, double Anchor, double Place,
                                         math::TEasing Easing, bool ZoomEvents) {
  const math::TView to{Item.Position(), Item.Zoom()};
  if (From == to) {
    if (ZoomEvents && OnZoomAfter) OnZoomAfter(this, &Item, Item.Zoom());
    return;
  }
  {
    std::lock_guard lock(FCriticalSection);
    math::TViewAnimation value;
    value.from = From;
    value.to = to;
    value.anchor = Anchor;
    value.place = Place;
    value.easing = Easing;
    value.start = AnimationClock();
    value.duration = AnimationDuration;
    FAnimation = TRunningAnimation{value, &Item, ZoomEvents};
  }
  FAnimationTimer.start();
  RequestFrame();
}

void TGraphDisplay3D::EndViewAnimation() {
  std::optional<TRunningAnimation> ended;
  {
    std::lock_guard lock(FCriticalSection);
    ended.swap(FAnimation);
    // Per-frame windows were built for the views on the way: the end view needs its own.
    if (ended && Items.IndexOf(ended->item) >= 0) ended->item->SetUpdateVertexBuffer();
  }
  FAnimationTimer.stop();
  if (!ended) return;
  RequestFrame();
  if (ended->zoomEvents && OnZoomAfter && Items.IndexOf(ended->item) >= 0) {
    OnZoomAfter(this, ended->item, ended->item->Zoom());
  }
}

void TGraphDisplay3D::AnimationTick() {
  bool over = true;
  {
    std::lock_guard lock(FCriticalSection);
    if (FAnimation) {
      const bool shown = Items.IndexOf(FAnimation->item) >= 0 && FAnimation->item == ActiveItem();
      over = !shown || math::AnimationFraction(FAnimation->value, AnimationClock()) >= 1;
    }
  }
  if (over) EndViewAnimation();
}

void TGraphDisplay3D::Zoom() {
  const TGraphDisplayItem* item = ActiveItem();
  if (item) ZoomToRange(item->SelectionStart, item->SelectionEnd, true);
}

void TGraphDisplay3D::ZoomToRange(double SelectionStart, double SelectionEnd, bool FireEvents) {
  TGraphDisplayItem* item = ActiveItem();
  if (!item) return;
  const double length = item->Length();
  if (SelectionStart == 0 && SelectionEnd == length) return;  // nothing to zoom to
  const double span = SelectionEnd - SelectionStart;
  if (span == 0 || length == 0) return;
  const double start = SelectionStart / length;
  const math::TView from = ViewBeforeChange(*item);
  EndViewAnimation();
  // The anchor of the way there, from the view before the change.
  const math::ZoomAnchor anchor =
      math::ZoomToRangeAnchor(SelectionStart, SelectionEnd, length, from.position, length / from.zoom);

  // The view goes to its end at once; an animation only shows the way there.
  {
    std::lock_guard lock(FCriticalSection);
    item->SetZoom(LimitZoom(length / span));
    SetScrollBar();
    SetScrollBarPosition(std::trunc(GetScrollBarMax() * start));
    OnScrollBarChange(this);
    item->SetPosition(SelectionStart);
  }
  if (FireEvents && OnZoom) OnZoom(this, item, item->Zoom());
  if (AnimationEnabled(gdaZoomSelection)) {
    StartViewAnimation(*item, from, anchor.anchor, anchor.place, math::TEasing::EaseOut, FireEvents);
  } else if (FireEvents && OnZoomAfter) {
    OnZoomAfter(this, item, item->Zoom());
  }
}

void TGraphDisplay3D::ShowAll() {
  TGraphDisplayItem* item = ActiveItem();
  if (!item) return;
  if (item->Zoom() == 1 && item->Position() == 0) return;
  const double length = item->Length();
  const math::TView from = ViewBeforeChange(*item);
  EndViewAnimation();
  const math::ZoomAnchor anchor =
      math::ShowAllAnchor(item->SelectionStart, item->SelectionEnd, length, from.position, length / from.zoom);
  {
    std::lock_guard lock(FCriticalSection);
    item->SetZoom(1);
    SetScrollBarPosition(0);
    SetScrollBar();
    item->SetPosition(0);
  }
  if (AnimationEnabled(gdaShowAll) && length != 0) {
    StartViewAnimation(*item, from, anchor.anchor, anchor.place, math::TEasing::EaseOut, false);
  }
}

bool TGraphDisplay3D::WMMouseWheel(std::int16_t WheelDelta) {
  if (OnMouseWheel) OnMouseWheel(this, WheelDelta);
  if (!AllowWheelZoom) return false;
  TGraphDisplayItem* item = ActiveItem();
  if (!item) return true;

  const double length = item->Length();
  const double mouseValue = MousePosition2XValue(FMouseX);
  const double anchor = length == 0 ? 0 : mouseValue / length;
  const int width = FPanelSample->width();
  const double place = width > 0 ? static_cast<double>(FMouseX) / width : 0;
  const double zoom1 = math::WheelTargetZoom(item->Zoom(), WheelDelta, item->ZoomInMultiplier, item->ZoomOutMultiplier);
  const math::TView from = ViewBeforeChange(*item);
  EndViewAnimation();
  auto anchoredPosition = [&] { return math::AnchoredPosition(length, anchor, length / item->Zoom(), place); };

  bool following = false;
  {
    std::lock_guard lock(FCriticalSection);
    item->SetZoom(LimitZoom(zoom1));
    following = FollowingPlayback();
    if (following) {
      item->SetPosition(anchoredPosition());
    } else {
      SetScrollBar();
      // The bar's change notification places the view; without a bar it is placed here.
      SetScrollBarPosition(std::trunc(GetScrollBarMax() * anchor - GetScrollBarPageSize() * place));
      if (FScrollBarType == gdsbtNone) item->SetPosition(anchoredPosition());
    }
  }
  if (!following && OnZoom) OnZoom(this, item, item->Zoom());
  if (AnimationEnabled(gdaMouseWheelZoom)) {
    StartViewAnimation(*item, from, anchor, place, math::TEasing::Linear, true);
  } else if (OnZoomAfter) {
    OnZoomAfter(this, item, item->Zoom());
  }
  return true;
}

// --- selection operations -------------------------------------------------------------------------

void TGraphDisplay3D::SelectAll() {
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
