#pragma once
// TGraphDisplay3D: the waveform and graph view.
//
// The host fills the display with display items (Items), each holding one or more sample
// arrays (graph items), markers, a selection, axis and caption settings. The display shows the
// active item (ActiveIndex) and lets the user zoom, scroll, select, drag and delete markers and
// start playback. It knows nothing about audio: playback, the meaning of positions and every
// caption text come from the host through the On... events.
//
// Typical use by a host:
//   display->Items.Clear();
//   auto* item = display->Items.Add();          // becomes the active item
//   item->DisplayType = gdtMulti; item->MultiCount = channels;
//   for each channel: auto* g = item->GraphItems.Add(); g->SetSamplesLength(n); fill g->Records<TGDGISample>();
//   item->SetLength(totalLength);               // also selects everything
//   display->Initialize(0); display->StartRendering();
//   ... item->Markers.Add() per marker; OnMarkerChange reports the user's edits (and may veto them).
//
// Positions: every horizontal quantity of an item is a double in the host's unit, 0 .. Length.
// View: Zoom Z >= 1 shows Length / Z starting at Position; the scroll bar below the view
// (ScrollBarType) follows and drives it.
//
// Mouse (on the sample panel): left button sets and drags the selection start or drags the
// marker under the mouse; right button sets and drags the selection end or deletes the marker
// under the mouse; middle button plays from the mouse (or the marker); wheel zooms about the
// mouse. Keys while a sample scroll bar has the focus: space plays or pauses, keypad plus and
// minus change the amplitude (AllowAmplitudeChangeWithKey).
//
// Thread rules:
// - Everything here runs on the interface thread, except Render (the render thread, see
//   StartRendering), FollowPlayback and PostScrollBarPosition (render thread), and the host's
//   OnNeedPlayStatus / OnNeedPlaybackPosition / BeforeD3DRender / AfterD3DRender /
//   BeforeD3DSamplesRender / AfterD3DSamplesRender / OnSelectionTextNeeded handlers, which are
//   also called on the render thread. Those handlers must not wait for the interface thread.
// - CriticalSection is a recursive lock. The render thread holds it for a whole frame. The
//   interface thread takes it for list changes, item destruction, the view setters, the scroll
//   bar coupling and every step of a zoom, show-all or wheel zoom, and releases it between
//   animation steps so that frames get drawn.
// - The render thread talks to the interface thread only through one posted event
//   (WM_GD3D_SCROLLBARPOSITION) that carries the new scroll position.
// - Animations run on the interface thread and block it for their length (AnimationDuration);
//   the pause between their steps is AnimationPause, which a host or test may replace.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "graph/GraphDisplayRenderer.h"
#include "graph/GraphItems.h"
#include "graph/GraphPanels.h"
#include "graph/GraphTypes.h"
#include "graph/PanelControls.h"

namespace zentova::graph {

// The event type of the scroll position message posted by the render thread.
constexpr int WM_GD3D_SCROLLBARPOSITION = 5160;

// Carried by WM_GD3D_SCROLLBARPOSITION: the playback position as a fraction (0 .. 1) of the
// item length.
struct TScrollBarPositionPacket {
  double Position = 0;
};

class TScrollBarPositionEvent : public QEvent {
 public:
  explicit TScrollBarPositionEvent(std::unique_ptr<TScrollBarPositionPacket> packet);
  std::unique_ptr<TScrollBarPositionPacket> Packet;
};

// Event types. Sender is the display unless a handler's description says otherwise; `&`
// parameters may be changed by the handler.
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TGraphDisplay3DOnSelectionEvent =
    std::function<void(QObject* Sender, TGraphDisplayItem* GraphDisplayItem, TGraphDisplayGraphItem* GraphDisplayGraphItem)>;
using TGraphDisplay3DOnMarkerChangeEvent =
    std::function<void(QObject* Sender, TGraphDisplayItem* GraphDisplayItem, TGraphDisplayMarker* Marker,
                       TGraphDisplayMarkerChangeType Change, bool& Allow)>;
using TGraphDisplay3DOnNeedSamples =
    std::function<void(QObject* Sender, TGraphDisplayItem* GraphDisplayItem, TGraphDisplayGraphItem* GraphDisplayGraphItem)>;
using TGraphDisplay3DOnD3DRender = std::function<void(QObject* Sender, TGraphDisplayItem* GraphDisplayItem)>;
using TGraphDisplay3DOnD3DDestroy = std::function<void(QObject* Sender)>;
using TGraphDisplay3DOnMouse = std::function<void(QObject* Sender, TMouseButton Button, int X, int Y)>;
using TGraphDisplay3DOnMouseMove = std::function<void(QObject* Sender, int X, int Y)>;
using TGraphDisplay3DOnMouseWheel = std::function<void(QObject* Sender, std::int16_t& WheelDelta)>;
using TGraphDisplay3DPlay = std::function<void(QObject* Sender, TGraphDisplayItem* GraphDisplayItem, double Position)>;
using TGraphDisplay3DOnPause = std::function<void(QObject* Sender, TGraphDisplayItem* GraphDisplayItem)>;
using TGraphDisplay3DOnKeyDown = std::function<void(QObject* Sender, std::uint16_t& CharCode)>;
using TGraphDisplay3DOnDblClick =
    std::function<void(QObject* Sender, int X, int Y, TGraphDisplayItem* GraphDisplayItem, TGraphDisplayMarker* Marker)>;
using TGraphDisplay3DOnNeedPlaybackPosition = std::function<double(QObject* Sender, TGraphDisplayItem* GraphDisplayItem)>;
using TGraphDisplay3DOnNeedPlayStatus =
    std::function<TGraphDisplayPlayStatus(QObject* Sender, TGraphDisplayItem* GraphDisplayItem)>;
using TGraphDisplay3DOnNeedAxisXText =
    std::function<QString(QObject* Sender, TGraphDisplayItem* GraphDisplayItem, double Value)>;
using TGraphDisplay3DOnNeedAxisYText = TGraphDisplay3DOnNeedAxisXText;
using TGraphDisplay3DOnZoomEvent =
    std::function<void(QObject* Sender, TGraphDisplayItem* GraphDisplayItem, double NewZoom)>;
using TGraphDisplay3DOnSelectionTextNeededEvent = std::function<void(
    QObject* Sender, TGraphDisplayItem* GraphDisplayItem, TGraphDisplayGraphItem* GraphDisplayGraphItem,
    QString& SelectionStart, QString& SelectionEnd, QString& SelectionLength, QString& TotalPlaytime)>;
using TGraphDisplay3DOnCursorPositionTextNeededEvent =
    std::function<void(QObject* Sender, TGraphDisplayItem* GraphDisplayItem, TGraphDisplayGraphItem* GraphDisplayGraphItem,
                       double Position, QString& CursorPosition)>;
using TGraphDisplay3DOnCustomControlClickEvent = std::function<void(QObject* Sender, int Index)>;

class TGraphDisplay3D;

// The render thread: draws the active item (TGraphDisplay3D::Render), sleeps
// SleepBetweenFrames ms and repeats until it is stopped.
class TGraphDisplay3DRenderThread {
 public:
  explicit TGraphDisplay3DRenderThread(TGraphDisplay3D& display);
  // Asks the thread to end and waits until its current frame is done.
  ~TGraphDisplay3DRenderThread();
  TGraphDisplay3DRenderThread(const TGraphDisplay3DRenderThread&) = delete;
  TGraphDisplay3DRenderThread& operator=(const TGraphDisplay3DRenderThread&) = delete;

 private:
  TGraphDisplay3D& FGraphDisplay3D;
  std::jthread FThread;
};

class TGraphDisplay3D : public QWidget {
  Q_OBJECT

 public:
  explicit TGraphDisplay3D(QWidget* parent = nullptr);
  // Stops the render thread, releases the renderer, then frees the panels and items.
  ~TGraphDisplay3D() override;

  // ---- the lock shared with the render thread -------------------------------------------
 private:
  // Declared before the items: it must outlive them (their destruction takes it).
  std::recursive_mutex FCriticalSection;
  int FActiveIndex = -1;

 public:
  std::recursive_mutex& CriticalSection() { return FCriticalSection; }

  // ---- object model ----------------------------------------------------------------------
  TGraphDisplayItems Items;

  // Index of the item shown and edited, -1 for none. Setting it (under the lock) arms the
  // item's startup animation when Animate is set and resets the scroll bar to its zoom.
  int ActiveIndex() const { return FActiveIndex; }
  void SetActiveIndex(int Value);
  // The item at ActiveIndex, nullptr when ActiveIndex is not a valid index.
  TGraphDisplayItem* ActiveItem() const;
  // Index of the first item named Name (case-sensitive); -1 for an empty Name or none.
  int FindItem(const QString& Name) const;

  // ---- settings (plain fields) -------------------------------------------------------------
  std::int64_t MaximumVertexCount = 500000;  // vertex budget per graph
  bool Animate = true;                       // master switch of all animations
  TGraphDisplayAnimations Animations = TGraphDisplayAnimations::All();
  int AnimationDuration = 500;  // ms
  std::atomic<int> SleepBetweenFrames{10};  // ms, render thread pause after each frame
  bool AutoReInit = true;       // re-create the renderer on a resize
  bool ShowMarkers = true;      // draw markers and hit-test them under the mouse
  bool ShowSelection = true;
  bool ShowCursor = false;  // the playback cursor
  bool SolidCursor = true;
  std::uint32_t CursorColor = 0xFFFFFFFF;  // 0xAARRGGBB
  bool AllowSelect = true;                 // copied into each new graph item's AllowSelection
  bool AllowQuickPlay = true;              // middle button and space key play or pause
  bool AllowWheelZoom = true;
  bool AllowAmplitudeChangeWithKey = false;  // keypad plus/minus change SampleAmplitude by 0.2
  bool CaptureMouseOnHover = true;           // hovering the view focuses the Windows-style bar
  std::atomic<bool> SampleScroll{false};     // follow the playback position while playing
  TGraphDisplaySamplesManagement SamplesManagement = gdsmKeep;
  TGraphDisplaySamplesVertexBufferUsageType SamplesVertexBufferUsageType = gdsvbutStatic;
  std::uint32_t Antialiasing = 4;
  double CameraDistanceOffset = 0;
  bool ShowControls = false;  // the control panel above the view
  bool SuppressErrors = false;
  bool Cancel = false;  // kept for the host
  int Progress() const { return 0; }

  // ---- properties with side effects -------------------------------------------------------
  TGraphDisplayScrollBarType ScrollBarType() const { return FScrollBarType; }
  void SetScrollBarType(TGraphDisplayScrollBarType Value);  // shows the matching bar
  int ScrollBarHeight() const;                              // the Windows-style bar's height
  void SetScrollBarHeight(int Value);                       // both bars
  TSampleFlatScrollBar* FlatScrollBar() const { return FlatScrollBarSample(); }
  TColor BackgroundColor() const;  // the sample panel's colour
  void SetBackgroundColor(TColor Value);
  QString Caption() const;  // the sample panel's text
  void SetCaption(const QString& Value);
  const TGraphFont& ControlsFont() const;
  void SetControlsFont(const TGraphFont& Value);
  QPixmap Panel3DPicture() const;
  void SetPanel3DPicture(const QPixmap& Value);
  bool Panel3DPictureVisible() const;
  void SetPanel3DPictureVisible(bool Value);
  std::uint32_t FPS() const { return FFPS.load(); }
  // L / Z of the active item; 0 without one.
  double VisibleLength() const;
  // The scroll bar's position as a position of the active item; 0 without item or bar.
  double VisiblePosition() const;

  // ---- events ------------------------------------------------------------------------------
  TGraphDisplay3DOnSelectionEvent OnSelection;
  TGraphDisplay3DOnMarkerChangeEvent OnMarkerChange;
  TGraphDisplay3DOnNeedSamples OnNeedSamples;
  TGraphDisplay3DOnD3DRender BeforeD3DRender;
  TGraphDisplay3DOnD3DRender AfterD3DRender;
  TGraphDisplay3DOnD3DRender BeforeD3DSamplesRender;
  TGraphDisplay3DOnD3DRender AfterD3DSamplesRender;
  TGraphDisplay3DOnD3DDestroy OnD3DDestroy;
  TGraphDisplay3DOnMouse OnMouseDown;
  TGraphDisplay3DOnMouse OnMouseUp;
  TGraphDisplay3DOnMouseMove OnMouseMove;
  TGraphDisplay3DOnMouseWheel OnMouseWheel;
  TGraphDisplay3DPlay OnPlay;
  TGraphDisplay3DOnPause OnPause;
  TGraphDisplay3DOnKeyDown OnKeyDown;  // Sender: the display's parent widget
  TGraphDisplay3DOnDblClick OnDblClick;
  TGraphDisplay3DOnNeedPlaybackPosition OnNeedPlaybackPosition;
  TGraphDisplay3DOnNeedPlayStatus OnNeedPlayStatus;
  TGraphDisplay3DOnNeedAxisXText OnNeedAxisXText;
  TGraphDisplay3DOnNeedAxisYText OnNeedAxisYText;
  TNotifyEvent OnScroll;  // the scroll bar moved the view
  TGraphDisplay3DOnZoomEvent OnZoom;       // after each step of a zoom
  TGraphDisplay3DOnZoomEvent OnZoomAfter;  // once a zoom has finished
  TGraphDisplay3DOnSelectionTextNeededEvent OnSelectionTextNeeded;
  TGraphDisplay3DOnCursorPositionTextNeededEvent OnCursorPositionTextNeeded;
  TGraphDisplay3DOnCustomControlClickEvent OnCustomControlClick;
  TNotifyEvent OnClick;  // every button press in the sample panel

  // ---- rendering ---------------------------------------------------------------------------
  // Hands the display its GPU side (nullptr: none). The sample panel is shown exactly while
  // the renderer has a device.
  void SetRenderer(std::unique_ptr<TGraphDisplayRenderer> Value);
  TGraphDisplayRenderer* Renderer() const { return FRenderer.get(); }
  // Checks the sample settings (std::runtime_error for gdsmFlush with per-frame buffers),
  // arms the startup animation (Animate and gdaStartupRotation) and lets the renderer set up
  // item Index.
  bool Initialize(int Index);
  // Arms the startup animation of item Index; false when that fails.
  bool SetupStartupAnim(int Index);
  // Re-creates the renderer's objects under the lock.
  void ReInitialize();
  // Releases the renderer's objects and shows the logo.
  void D3DFree();
  // Under the lock deletes item Index, then releases the renderer's objects.
  void StreamClose(int Index);
  // Starts the render thread (stopping a running one first); StopRendering waits until the
  // thread has finished its current frame. Do not hold CriticalSection while stopping.
  void StartRendering();
  void StopRendering();
  bool IsRendering() const { return FRenderThread != nullptr; }
  // One frame of the active item: under the lock, follows the playback position and lets the
  // renderer draw. Does nothing without a valid active item or a renderer with a device.
  void Render();
  // Following playback (render thread, lock held): while SampleScroll is set and the host
  // plays, centres the view on the playback position when more than half a view is left after
  // it, and posts the new scroll position to the interface thread. True when it moved.
  bool FollowPlayback(TGraphDisplayItem& Item);
  // Posts WM_GD3D_SCROLLBARPOSITION with `Position` (a fraction of the length); any thread.
  void PostScrollBarPosition(double Position);

  // ---- view (zoom, scrolling, selection) ---------------------------------------------------
  // Zooms the active item to its selection (animated with Animate and gdaZoomSelection);
  // fires OnZoom per step and OnZoomAfter at the end. Nothing when the selection is empty or
  // covers everything.
  void Zoom();
  // Zooms out to the whole length (animated with Animate and gdaShowAll); ends at zoom 1,
  // position 0, bar position 0. Fires no zoom event.
  void ShowAll();
  // Caps a zoom the Windows-style bar cannot represent.
  double LimitZoom(double ZoomValue) const;
  void SelectAll();
  void SelectFromBeginning();
  void SelectToEnd();
  // Sets the selection of item Index (or of every item) as given, without events.
  void SetSelection(int Index, double StartPosition, double EndPosition, bool AllItems);

  // Mapping. X and Y are sample panel pixels.
  double MousePosition2XValue(int X);  // also runs the marker hover test
  int MousePosition2Index(int Y) const;
  double XPercentValue2ViewPercent(double X) const;
  double SelectionPositionSnap(int Index, double X) const;
  double SelectionPositionSnapDisplay(int Index, double X) const;
  double SampleLength(int Index, int GraphItemIndex) const;
  bool GraphIsInDynamicMode(int Index, int GraphIndex) const;
  bool GraphIsInDynamicAlwaysMode(int Index, int GraphIndex) const;

  // Scroll bar coupling (the bar chosen by ScrollBarType; gdsbtNone: nothing, reads give 0).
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

  // ---- play state --------------------------------------------------------------------------
  // True when OnNeedPlayStatus answers gdpsPlaying for the active item.
  bool IsPlaying();
  // Fires OnPause for item Index; false when OnPause is not assigned.
  bool PauseStream(int Index);

  // ---- interaction core (driven by the child controls) ------------------------------------
  void SampleMouseDown(int Button, int X, int Y);
  void SampleMouseMove(int X, int Y);
  void UpdateSelection(bool FireEvent);
  void UpdateGraphItemSelection(bool FireEvent, TGraphDisplayGraphItem* GraphItem);
  // The wheel: fires OnMouseWheel, then zooms about the last mouse position. False when the
  // event should pass on to the parent (AllowWheelZoom off).
  bool WMMouseWheel(std::int16_t WheelDelta);
  // A key pressed on a sample scroll bar (Sender). CharCode may be changed by OnKeyDown.
  void SampleScrollBarKeyDown(QObject* Sender, std::uint16_t& CharCode);

  // ---- selection geometry (forwarded to the renderer; false without a device) -------------
  bool InitSelectionGeometry(int Index, float StartX, float EndX);
  bool InitSelectionGeometry(int Index, double SelectionStart, double SelectionEnd);
  bool InitSelectionGeometryForItem(int Index, TGraphDisplayGraphItem& GraphItem, float StartX, float EndX);
  bool InitSelectionGeometryForItem(int Index, TGraphDisplayGraphItem& GraphItem, double SelectionStart,
                                    double SelectionEnd);

  // ---- chrome ------------------------------------------------------------------------------
  // Hides the view, shows the logo picture, hides the caption panels, drops the captions.
  void ShowLogo();
  void DeleteAllCaptionLabelsX();
  void DeleteAllCaptionLabelsY();

  // The pause between animation steps (default: sleeps that many milliseconds).
  std::function<void(int Milliseconds)> AnimationPause;

  // ---- child controls ----------------------------------------------------------------------
  TGraphDisplay3DPanelControls* PanelControls() const { return FPanelControls.get(); }
  TGraphPanel* PanelGraph() const { return FPanelGraph.get(); }
  TGraphPanel* PanelCaptionsTop() const { return FPanelCaptionsTop.get(); }
  TGraphPanel* PanelCaptionsLeft() const { return FPanelCaptionsLeft.get(); }
  TGraphPanel* PanelCaptionsBottom() const { return FPanelCaptionsBottom.get(); }
  TGraphPanel* PanelCaptionsRight() const { return FPanelCaptionsRight.get(); }
  TGraphPanel* PanelContainer() const { return FPanelContainer.get(); }
  TPanelSample* PanelSample() const { return FPanelSample.get(); }
  TSampleScrollBar* ScrollBarSample() const { return FScrollBarSample.get(); }
  TSampleFlatScrollBar* FlatScrollBarSample() const { return FFlatScrollBarSample.get(); }
  TSamplePicture* Picture() const { return FPicture.get(); }

  // ---- internal state, readable for hosts and tests ---------------------------------------
  std::int64_t ActiveMarker() const { return FActiveMarker; }  // marker under the mouse, -1
  int MouseX() const { return FMouseX; }
  int MouseY() const { return FMouseY; }
  bool Active() const { return FActive; }
  bool CaptionsXNeedUpdating() const { return FCaptionsXNeedUpdating; }
  bool CaptionsYNeedUpdating() const { return FCaptionsYNeedUpdating; }
  QTimer& CaptionTimer() { return FCaptionTimer; }
  // Places the graph panel, the sample panel inside the caption panels and the scroll bars.
  void LayoutPanels();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  friend class TGraphDisplayItem;
  friend class TGraphDisplayItems;
  friend class TGraphDisplayMarkers;
  friend class TGraphDisplayGraphItem;
  friend class TPanelSample;
  friend class TGraphDisplay3DPanelControls;
  friend class TSampleScrollBar;
  friend class TSampleFlatScrollBar;

  // A wheel event over the sample panel or a scroll bar: zooms; it goes no further.
  void WheelEventFromChild(QWheelEvent* event);
  // Zooms by the event's vertical wheel turn; false when nothing took it (a horizontal wheel,
  // wheel zoom off, an error).
  bool ZoomByWheel(const QWheelEvent& event);
  bool ValidIndex(int Index) const { return Index >= 0 && Index < Items.Count(); }
  bool AnimationEnabled(TGraphDisplayAnimation Animation, int Steps) const;
  bool FollowingPlayback();
  void ZoomToRange(double SelectionStart, double SelectionEnd, bool FireEvents);
  void HoverTest(TGraphDisplayItem& Item, double Value, double Tolerance);
  void ApplySelectionStart(TGraphDisplayItem& Item, int Y, double Value);
  void ApplySelectionEnd(TGraphDisplayItem& Item, int Y, double Value);
  void QuickPlay(QObject* Sender);
  void CaptionTimerTick();
  void UpdateSamplePanelVisibility();
  void MarkersRemoved(const TGraphDisplayItem& Item);

  TGraphDisplayScrollBarType FScrollBarType = gdsbtWindows;
  std::unique_ptr<TGraphDisplayRenderer> FRenderer;
  std::unique_ptr<TGraphDisplay3DRenderThread> FRenderThread;
  std::int64_t FActiveMarker = -1;
  int FMouseX = 0;
  int FMouseY = 0;
  bool FActive = false;
  std::atomic<bool> FCaptionsXNeedUpdating{false};
  std::atomic<bool> FCaptionsYNeedUpdating{false};
  std::atomic<std::uint32_t> FFPS{0};
  QTimer FCaptionTimer;
  std::vector<QPointer<QLabel>> FCaptionLabelsX;
  std::vector<QPointer<QLabel>> FCaptionLabelsY;

  // Children, destroyed explicitly in the destructor (children before their parents).
  std::unique_ptr<TGraphDisplay3DPanelControls> FPanelControls;
  std::unique_ptr<TGraphPanel> FPanelGraph;
  std::unique_ptr<TGraphPanel> FPanelCaptionsTop;
  std::unique_ptr<TGraphPanel> FPanelCaptionsLeft;
  std::unique_ptr<TGraphPanel> FPanelCaptionsBottom;
  std::unique_ptr<TGraphPanel> FPanelCaptionsRight;
  std::unique_ptr<TGraphPanel> FPanelContainer;
  std::unique_ptr<TPanelSample> FPanelSample;
  std::unique_ptr<TSampleScrollBar> FScrollBarSample;
  std::unique_ptr<TSampleFlatScrollBar> FFlatScrollBarSample;
  std::unique_ptr<TSamplePicture> FPicture;
};

}  // namespace zentova::graph
