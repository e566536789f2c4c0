// TGraphDisplay3D: the interaction core behind the sample panel and the sample scroll bars:
// hover test, button presses, drags, marker moves with veto, quick play, keys, and the
// selection geometry and read-outs after every selection change.

#include <mutex>

#include "graph/GraphDisplay3D.h"
#include "graph/GraphMath.h"
#include "graph/GraphErrors.h"

namespace zentova::graph {

namespace {
// Virtual key codes that SampleScrollBarKeyDown compares against CharCode after the host's
// OnKeyDown has seen it: space toggles quick play, keypad plus and minus change the amplitude.
constexpr std::uint16_t kKeySpace = 32;
constexpr std::uint16_t kKeyKeypadPlus = 107;
constexpr std::uint16_t kKeyKeypadMinus = 109;
// Added to or taken from the item's SampleAmplitude on each keypad plus or minus press, so one
// press from 1.0 gives 1.2 or 0.8; no bound is applied here.
constexpr double kAmplitudeStep = 0.2;
}  // namespace

// Markers are tested in index order and the first hit wins and returns. Each marker tested before
// it resets the cursor, sends gdmctLeave to the previously active marker and clears FActiveMarker.
// With no markers the loop body never runs, so FActiveMarker and the cursor stay as they were.
void TGraphDisplay3D::HoverTest(TGraphDisplayItem& Item, double Value, double Tolerance) {
  TGraphDisplayMarkers& markers = Item.Markers;
  for (int i = 0; i < markers.Count(); ++i) {
    TGraphDisplayMarker* marker = markers.GetItem(i);
    bool allow = true;
    if (math::MarkerHit(marker->Position, Value, Tolerance)) {
      if (FActiveMarker != i) RequestFrame();  // the marker under the mouse is drawn white
      FActiveMarker = i;
      // The host may clear allow to keep the normal cursor; FActiveMarker is set either way.
      if (OnMarkerChange) OnMarkerChange(this, &Item, marker, gdmctHover, allow);
      if (allow) FPanelSample->setCursor(Qt::SplitHCursor);
      return;
    }
    FPanelSample->unsetCursor();
    // The leave event is sent only while the old index still names an existing marker, for example
    // not after it was deleted.
    if (FActiveMarker >= 0 && FActiveMarker < markers.Count() && OnMarkerChange) {
      OnMarkerChange(this, &Item, markers.GetItem(static_cast<int>(FActiveMarker)), gdmctLeave, allow);
    }
    if (FActiveMarker != -1) RequestFrame();
    FActiveMarker = -1;
  }
}

// The selection start rule of a left press or drag: never past the end.
void TGraphDisplay3D::ApplySelectionStart(TGraphDisplayItem& Item, int Y, double Value) {
  // Global mode clamps the item's start to its end: with end 5 a value of 7 gives start 5.
  // Otherwise the lane under Y gets the same clamp.
  if (Item.SelectionMode == gdismGlobal) {
    {
      std::lock_guard lock(FCriticalSection);
      Item.SelectionStart = Value <= Item.SelectionEnd ? Value : Item.SelectionEnd;
    }
    UpdateSelection(true);
    return;
  }
  TGraphDisplayGraphItem* lane = Item.GraphItems.GetItem(FViewport.MousePosition2Index(Y));
  {
    std::lock_guard lock(FCriticalSection);
    lane->SelectionStart = Value <= lane->SelectionEnd ? Value : lane->SelectionEnd;
    // Linked lanes all take the clicked lane's start and end, including the clicked lane itself,
    // while the lock is still held.
    if (Item.SelectionMultiLinked) {
      for (int i = 0; i < Item.GraphItems.Count(); ++i) {
        Item.GraphItems.GetItem(i)->SelectionStart = lane->SelectionStart;
        Item.GraphItems.GetItem(i)->SelectionEnd = lane->SelectionEnd;
      }
    }
  }
  // Called after the lock scope closes; only the clicked lane's geometry is rebuilt, even when the
  // others were linked.
  UpdateGraphItemSelection(true, lane);
}

// The selection end rule of a right press or drag: never before the start.
void TGraphDisplay3D::ApplySelectionEnd(TGraphDisplayItem& Item, int Y, double Value) {
  if (Item.SelectionMode == gdismGlobal) {
    {
      std::lock_guard lock(FCriticalSection);
      Item.SelectionEnd = Value >= Item.SelectionStart ? Value : Item.SelectionStart;
    }
    UpdateSelection(true);
    return;
  }
  TGraphDisplayGraphItem* lane = Item.GraphItems.GetItem(FViewport.MousePosition2Index(Y));
  {
    std::lock_guard lock(FCriticalSection);
    lane->SelectionEnd = Value >= lane->SelectionStart ? Value : lane->SelectionStart;
    if (Item.SelectionMultiLinked) {
      for (int i = 0; i < Item.GraphItems.Count(); ++i) {
        Item.GraphItems.GetItem(i)->SelectionStart = lane->SelectionStart;
        Item.GraphItems.GetItem(i)->SelectionEnd = lane->SelectionEnd;
      }
    }
  }
  UpdateGraphItemSelection(true, lane);
}

// Exceptions are caught here and passed to ReportDroppedException, so a failing press never leaves
// the handler.
void TGraphDisplay3D::SampleMouseDown(int Button, int X, int Y) {
  try {
    TGraphDisplayItem* item = ActiveItem();
    double value = FViewport.MousePosition2XValue(X);  // also brings FActiveMarker up to date
    switch (Button) {
      case mbLeft:
        FPanelSample->FMouseButtonLeft = true;
        // A left press on the hovered marker starts no selection; SampleMouseMove then drags that
        // marker.
        if (item && AllowSelect && FActiveMarker == -1) {
          // Only selection edges are snapped; marker positions keep the raw mouse value.
          value = FViewport.SelectionPositionSnap(item->Index(), value);
          ApplySelectionStart(*item, Y, value);
        }
        break;
      case mbRight:
        FPanelSample->FMouseButtonRight = true;
        if (!item) break;
        if (FActiveMarker >= 0) {
          TGraphDisplayMarker* marker = item->Markers.GetItem(static_cast<int>(FActiveMarker));
          // FActiveMarker is cleared only when the marker is deletable and Delete reports success.
          if (marker->Deletable && item->Markers.Delete(static_cast<int>(FActiveMarker))) FActiveMarker = -1;
          // A press on a marker never starts a selection drag.
          FPanelSample->FMouseButtonRight = false;
        } else if (AllowSelect) {
          value = FViewport.SelectionPositionSnap(item->Index(), value);
          ApplySelectionEnd(*item, Y, value);
        }
        break;
      case mbMiddle:
        if (!AllowQuickPlay) break;
        if (OnPlay) {
          // Quick play starts at the hovered marker's position, or at the mouse position when no
          // marker is hovered or there is no item.
          const double position =
              FActiveMarker < 0 || !item ? value : item->Markers.GetItem(static_cast<int>(FActiveMarker))->Position;
          OnPlay(this, item, position);
        }
        // The label is refreshed even without an OnPlay handler.
        FPanelControls->SetPlayPauseLabel();
        break;
      default:
        break;
    }
  } catch (...) {
    ReportDroppedException(__func__);
  }
}

void TGraphDisplay3D::SampleMouseMove(int X, int Y) {
  TGraphDisplayItem* item = ActiveItem();
  if (!item) return;
  FMouseX = X;
  FMouseY = Y;
  // The press decides what a drag moves: its first move does not hover-test again, so a
  // quick first move neither drops the pressed marker nor catches one passed on the way.
  // (An immovable marker is left to the hover test: away from it the drag selects.)
  TPanelSample& panel = *FPanelSample;
  if (panel.FMouseButtonLeft && FActiveMarker >= 0 && FActiveMarker < item->Markers.Count() &&
      item->Markers.GetItem(static_cast<int>(FActiveMarker))->Movable) {
    panel.FMovingMarker = true;
  } else if (AllowSelect && ((panel.FMouseButtonLeft && FActiveMarker == -1) || panel.FMouseButtonRight)) {
    panel.FMovingSelection = true;
  }
  // The same mouse value drives both the marker move and the selection edges below.
  double value = FViewport.MousePosition2XValue(X);
  if (FPanelSample->FMouseButtonLeft) {
    if (FActiveMarker == -1 && AllowSelect) {
      FPanelSample->FMovingSelection = true;
      ApplySelectionStart(*item, Y, FViewport.SelectionPositionSnap(item->Index(), value));
    } else if (FActiveMarker >= 0) {
      TGraphDisplayMarker* marker = item->Markers.GetItem(static_cast<int>(FActiveMarker));
      if (marker->Movable) {
        FPanelSample->FMovingMarker = true;
        const double old = marker->Position;
        {
          std::lock_guard lock(FCriticalSection);
          marker->Position = value;  // markers are not snapped
        }
        bool allow = true;
        // The host can veto a move by clearing allow; the marker then returns to its old position
        // under the lock.
        if (OnMarkerChange) OnMarkerChange(this, item, marker, gdmctMove, allow);
        if (!allow) {
          std::lock_guard lock(FCriticalSection);
          marker->Position = old;
        }
        // A frame is requested even after a veto, so the marker is redrawn where it ended up.
        RequestFrame();
      }
    }
  }
  // Independent of the left branch: with both buttons held, start and end both follow the mouse.
  if (FPanelSample->FMouseButtonRight && AllowSelect) {
    FPanelSample->FMovingSelection = true;
    ApplySelectionEnd(*item, Y, FViewport.SelectionPositionSnap(item->Index(), value));
  }
}

// Fires OnSelection with a null graph item, then rebuilds the whole-item selection band and the
// read-outs.
void TGraphDisplay3D::UpdateSelection(bool FireEvent) {
  try {
    TGraphDisplayItem* item = ActiveItem();
    if (!item) return;
    if (FireEvent && OnSelection) OnSelection(this, item, nullptr);

    const double length = item->Length();
    const double vertices = static_cast<double>(item->MaximumVertexCount());
    // Positions become vertex units P / Length x half. With 1000 vertices, half is 500, and a
    // start of 2 in a length of 10 maps to 100. A sonogram with 4 rows gives half 1000 / 4 / 2 =
    // 125, so the same start maps to 25.
    double half = vertices / 2;
    if (item->DisplayType == gdtSonogramMono) {
      const std::uint32_t rows = item->GraphItems.Count() > 0 ? item->GraphItems.GetItem(0)->SonogramRowCount : 0;
      half = rows != 0 ? vertices / rows / 2 : 0;
    }
    // A length of 0 maps both edges to 0 instead of dividing by zero.
    const double startVertex = length == 0 ? 0 : item->SelectionStart / length * half;
    const double endVertex = length == 0 ? 0 : item->SelectionEnd / length * half;
    // Dynamic modes receive the raw positions rather than vertex units.
    if (FViewport.GraphIsInDynamicMode(FActiveIndex, 0) || FViewport.GraphIsInDynamicAlwaysMode(FActiveIndex, 0)) {
      FRenderLoop.InitSelectionGeometry(FActiveIndex, item->SelectionStart, item->SelectionEnd);
    } else {
      FRenderLoop.InitSelectionGeometry(FActiveIndex, static_cast<float>(startVertex), static_cast<float>(endVertex));
    }

    if (ShowControls) {
      QString start;
      QString end;
      QString span;
      QString total;
      // Without a handler the four strings stay default-constructed and are shown as they are.
      if (OnSelectionTextNeeded) OnSelectionTextNeeded(this, item, nullptr, start, end, span, total);
      FPanelControls->SetSelectionTexts(start, end, span, total);
    }
  } catch (...) {
    ReportDroppedException(__func__);
  }
}

void TGraphDisplay3D::UpdateGraphItemSelection(bool FireEvent, TGraphDisplayGraphItem* GraphItem) {
  try {
    TGraphDisplayItem* item = ActiveItem();
    // Returns silently for a null lane, a lane that disallows selection, or no active item.
    if (!GraphItem || !GraphItem->AllowSelection || !item) return;
    if (FireEvent && OnSelection) OnSelection(this, item, GraphItem);
    const double length = item->Length();
    // Unlike UpdateSelection, half is not divided by sonogram rows here.
    const double half = static_cast<double>(item->MaximumVertexCount()) / 2;
    const double startVertex = length == 0 ? 0 : GraphItem->SelectionStart / length * half;
    const double endVertex = length == 0 ? 0 : GraphItem->SelectionEnd / length * half;
    // The lane's own index is used for the dynamic-mode test, where UpdateSelection uses graph 0.
    const int graphIndex = GraphItem->Index();
    if (FViewport.GraphIsInDynamicMode(FActiveIndex, graphIndex) || FViewport.GraphIsInDynamicAlwaysMode(FActiveIndex, graphIndex)) {
      FRenderLoop.InitSelectionGeometryForItem(FActiveIndex, *GraphItem, GraphItem->SelectionStart, GraphItem->SelectionEnd);
    } else {
      FRenderLoop.InitSelectionGeometryForItem(FActiveIndex, *GraphItem, static_cast<float>(startVertex),
                                   static_cast<float>(endVertex));
    }
  } catch (...) {
    ReportDroppedException(__func__);
  }
}

void TGraphDisplay3D::QuickPlay(QObject* Sender) {
  TGraphDisplayItem* item = ActiveItem();
  // Without OnNeedPlayStatus the display counts as stopped, so a press always asks to play.
  const TGraphDisplayPlayStatus status = OnNeedPlayStatus ? OnNeedPlayStatus(Sender, item) : gdpsStoped;
  switch (status) {
    case gdpsStoped:
      // Play starts at the selection start, or at 0 when there is no active item.
      if (OnPlay) OnPlay(Sender, item, item ? item->SelectionStart : 0);
      break;
    case gdpsPlaying:
    case gdpsPaused:
      if (OnPause) OnPause(Sender, item);
      break;
    // While recording, the key or command does nothing except refresh the label below.
    case gdpsRecording:
      break;
  }
  FPanelControls->SetPlayPauseLabel();
}

void TGraphDisplay3D::SampleScrollBarKeyDown(QObject* Sender, std::uint16_t& CharCode) {
  TGraphDisplayItem* item = ActiveItem();
  if (!item) return;
  // CharCode is passed by reference, so the host can change or clear it before the checks below
  // see it.
  if (OnKeyDown) OnKeyDown(parent(), CharCode);
  if ((CharCode == kKeyKeypadMinus || CharCode == kKeyKeypadPlus) && AllowAmplitudeChangeWithKey) {
    {
      std::lock_guard lock(FCriticalSection);
      item->SampleAmplitude += CharCode == kKeyKeypadPlus ? kAmplitudeStep : -kAmplitudeStep;
    }
    // Captions on the y axis depend on the amplitude, so they are marked for rebuilding before the
    // next frame.
    FCaptions.SetCaptionsYNeedUpdating();
    RequestFrame();
  } else if (CharCode == kKeySpace && AllowQuickPlay) {
    QuickPlay(Sender);
  }
}

}  // namespace zentova::graph

namespace zentova::graph {

// --- what the panels hand over --------------------------------------------------------------------

// The host's view of the buttons, the same from the view and from the logo: a press is
// OnMouseDown then OnClick, a release OnMouseUp.
void TGraphDisplay3D::ReportPress(TMouseButton Button, QPoint Point) {
  // A press always reports OnMouseDown before OnClick.
  if (OnMouseDown) OnMouseDown(this, Button, Point.x(), Point.y());
  if (OnClick) OnClick(this);
}

void TGraphDisplay3D::ReportRelease(TMouseButton Button, QPoint Point) {
  if (OnMouseUp) OnMouseUp(this, Button, Point.x(), Point.y());
}

void TGraphDisplay3D::SampleMouseMoved(QPoint raw, QPoint core) {
  // The core coordinates drive hover and drags only when a device exists; the host always gets the
  // raw point.
  if (HasDevice()) SampleMouseMove(core.x(), core.y());
  if (OnMouseMove) OnMouseMove(this, raw.x(), raw.y());
  if (ShowControls && OnCursorPositionTextNeeded) {
    QString text;
    // The read-out is computed from the core x, the same value the interaction uses.
    OnCursorPositionTextNeeded(this, ActiveItem(), nullptr, FViewport.MousePosition2XValue(core.x()), text);
    FPanelControls->SetPositionText(text);
  }
  // Focus moves to the scroll bar so the keys handled above reach SampleScrollBarKeyDown.
  if (CaptureMouseOnHover) FScrollBarSample->setFocus();
}

void TGraphDisplay3D::SampleMousePressed(TMouseButton button, QPoint raw, QPoint core) {
  // The host hears of the press before the selection or marker state changes.
  ReportPress(button, raw);
  SampleMouseDown(button, core.x(), core.y());
}

// A release is only reported; the button flags are not cleared here.
void TGraphDisplay3D::SampleMouseReleased(TMouseButton button, QPoint raw) { ReportRelease(button, raw); }

void TGraphDisplay3D::SampleDoubleClicked(QPoint raw) {
  TGraphDisplayItem* item = ActiveItem();
  TGraphDisplayMarker* marker = nullptr;
  // The marker is the one from the last hover test, if it is still set.
  if (item && FActiveMarker >= 0) marker = item->Markers.GetItem(static_cast<int>(FActiveMarker));
  if (OnDblClick) OnDblClick(this, raw.x(), raw.y(), item, marker);
}

// Leaving the panel clears the hover without a gdmctLeave event; a frame is requested only if a
// marker was lit.
void TGraphDisplay3D::SampleLeft() {
  if (FActiveMarker != -1) RequestFrame();
  FActiveMarker = -1;
}

void TGraphDisplay3D::PictureKeyDown(std::uint16_t& code) {
  if (OnKeyDown) OnKeyDown(this, code);
}

void TGraphDisplay3D::PictureMousePressed(TMouseButton button, QPoint point) { ReportPress(button, point); }

void TGraphDisplay3D::PictureMouseReleased(TMouseButton button, QPoint point) { ReportRelease(button, point); }

void TGraphDisplay3D::PictureDoubleClicked(QPoint point) {
  // Picture clicks carry no item or marker.
  if (OnDblClick) OnDblClick(this, point.x(), point.y(), nullptr, nullptr);
}

void TGraphDisplay3D::PictureMouseMoved(QPoint point) {
  if (OnMouseMove) OnMouseMove(this, point.x(), point.y());
}

void TGraphDisplay3D::PictureWheel(std::int16_t& delta) {
  if (OnMouseWheel) OnMouseWheel(this, delta);
}

// Toolbar commands map one to one onto display actions; PlayPause uses the display itself as
// sender.
void TGraphDisplay3D::ControlCommand(TCommand command) {
  switch (command) {
    case TCommand::SelectAll: SelectAll(); break;
    case TCommand::SelectFromBeginning: SelectFromBeginning(); break;
    case TCommand::SelectToEnd: SelectToEnd(); break;
    case TCommand::Zoom: Zoom(); break;
    case TCommand::ShowAll: ShowAll(); break;
    case TCommand::PlayPause: QuickPlay(this); break;
  }
}

void TGraphDisplay3D::CustomControlClicked(int index) {
  if (OnCustomControlClick) OnCustomControlClick(this, index);
}

std::optional<TGraphDisplayPlayStatus> TGraphDisplay3D::PlayStatus() {
  // Returns nothing when there is no active index or no items; without a handler the status is
  // stopped.
  if (FActiveIndex < 0 || Items.Count() == 0) return std::nullopt;
  return OnNeedPlayStatus ? OnNeedPlayStatus(this, ActiveItem()) : gdpsStoped;
}

}  // namespace zentova::graph
