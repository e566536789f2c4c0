#pragma once
// TGraphViewport: the display's view of its active item: how a mouse x becomes a position, how
// the scroll bar and the view follow each other, zoom to a range, show-all, wheel zoom about the
// mouse, and the animations that show the way from one view to the next. The arithmetic itself
// is in GraphMath; this part applies it to the display's item and bars.
//
// Animations never hold the interface thread: a zoom, show-all or wheel zoom sets the view it
// goes to at once (item, scroll bar, OnZoom), and keeps the way there as a value
// (math::TViewAnimation) that the render thread's frames interpolate by the display's
// AnimationClock for AnimationDuration; a timer of the interface thread ends it and fires
// OnZoomAfter. A new zoom ends the running animation first and starts from what is shown.
//
// Thread rules: interface thread, except ShownView (Item, Now) and AnimatingAt, which the render
// thread calls with the display's lock held. The running animation is guarded by that lock.

#include <cstdint>
#include <optional>

#include <QObject>
#include <QTimer>

#include "graph/GraphItems.h"
#include "graph/GraphMath.h"
#include "graph/GraphTypes.h"

namespace zentova::graph {

class TGraphDisplay3D;

class TGraphViewport {
 public:
  explicit TGraphViewport(TGraphDisplay3D& display);
  ~TGraphViewport();
  TGraphViewport(const TGraphViewport&) = delete;
  TGraphViewport& operator=(const TGraphViewport&) = delete;

  // ---- mapping (X and Y are sample panel pixels) ---------------------------------------------
  double MousePosition2XValue(int X);  // also runs the marker hover test
  int MousePosition2Index(int Y) const;
  double XPercentValue2ViewPercent(double X) const;
  double SelectionPositionSnap(int Index, double X) const;
  double SelectionPositionSnapDisplay(int Index, double X) const;
  double SampleLength(int Index, int GraphItemIndex) const;
  bool GraphIsInDynamicMode(int Index, int GraphIndex) const;
  bool GraphIsInDynamicAlwaysMode(int Index, int GraphIndex) const;
  // Caps a zoom the Windows-style bar cannot represent.
  double LimitZoom(double ZoomValue) const;

  // ---- scroll bar coupling (the bar chosen by ScrollBarType; gdsbtNone: nothing, reads 0) ----
  double GetScrollBarMax() const;
  void SetScrollBarMax(double Value);
  double GetScrollBarPosition() const;
  void SetScrollBarPosition(double Value);
  double GetScrollBarPageSize() const;
  int GetScrollBarTag() const;
  void SetScrollBarTag(int Value);
  void ScrollBarNoUpdate() { SetScrollBarTag(1); }  // bar changes do not move the view
  void ScrollBarUpdate() { SetScrollBarTag(0); }
  void SetScrollBar();             // bar range from the zoom
  void UpdateScrollBarPosition();  // bar position from the view
  void OnScrollBarChange(QObject* Sender);  // the bars' change notification

  // ---- zoom --------------------------------------------------------------------------------
  // Zooms the active item to [SelectionStart, SelectionEnd] (animated with Animate and
  // gdaZoomSelection); with FireEvents OnZoom at the start and OnZoomAfter at the end. Nothing
  // when the range is empty or covers everything.
  void ZoomToRange(double SelectionStart, double SelectionEnd, bool FireEvents);
  // Zooms out to the whole length (animated with Animate and gdaShowAll); ends at zoom 1,
  // position 0, bar position 0. Fires no zoom event.
  void ShowAll();
  // The wheel: fires OnMouseWheel, then zooms about the last mouse position. False when the
  // event should pass on to the parent (AllowWheelZoom off).
  bool WMMouseWheel(std::int16_t WheelDelta);

  // ---- animations ----------------------------------------------------------------------------
  // A zoom, show-all or wheel zoom animation is running (until its OnZoomAfter).
  bool ViewAnimating() const;
  // What the active item shows now: its view, or the one on the way there while animating.
  math::TView ShownView() const;
  // What `Item` shows at `Now` (lock held).
  math::TView ShownView(const TGraphDisplayItem& Item, double Now) const;
  // Whether `Item`'s view is still on its way at `Now` (lock held).
  bool AnimatingAt(const TGraphDisplayItem& Item, double Now) const;

 private:
  struct TRunningAnimation {
    math::TViewAnimation value;
    TGraphDisplayItem* item = nullptr;
    bool zoomEvents = false;  // OnZoomAfter when it ends
  };
  bool AnimationEnabled(TGraphDisplayAnimation Animation) const;
  bool FollowingPlayback();
  math::TView ViewBeforeChange(const TGraphDisplayItem& Item);
  // The item holds its end view already; the animation goes there from `From`.
  void StartViewAnimation(TGraphDisplayItem& Item, const math::TView& From, double Anchor, double Place,
                          math::TEasing Easing, bool ZoomEvents);
  void EndViewAnimation();
  void AnimationTick();

  TGraphDisplay3D& FDisplay;
  std::optional<TRunningAnimation> FAnimation;
  QTimer FAnimationTimer;
};

}  // namespace zentova::graph
