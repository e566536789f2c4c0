#pragma once
// TGraphDisplay3D: the waveform and graph view.
//
// The host fills the display with display items (Items), each holding one or more sample
// arrays (graph items), markers, a selection, axis and caption settings. The display shows the
// active item (ActiveIndex) and lets the user zoom, scroll, select, drag and delete markers and
// start playback. It knows nothing about audio: playback, the meaning of positions and every
// caption text come from the host through the On... events.
//
// TGraphDisplay3D is the one class a host uses: its settings (one TGraphDisplaySettings value,
// each setting also under its own name), events and operations. Behind it, parts that each own
// one job: Viewport() (view mapping, scroll bar coupling, zoom and its animations), Captions()
// (the axis captions) and RenderLoop() (the render thread and its pacing, frames, the vertex
// arrays frames draw). The model (GraphItems.h) tells the display what changed through
// TGraphDisplayModelObserver, the panels through TGraphPanelHost; neither knows the display.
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
// Errors: see GraphErrors.h (EGraphDisplayError, and OnGPUError for the render thread's GPU
// failures). Handlers of Qt events never let an exception escape into the event loop: what they
// drop is written to standard error (ReportDroppedException).
//
// Thread rules:
// - Everything here runs on the interface thread, except Render, RequestFrame, FollowPlayback
//   and PostScrollBarPosition (any thread), and the host's OnNeedPlayStatus /
//   OnNeedPlaybackPosition / BeforeD3DRender / AfterD3DRender / BeforeD3DSamplesRender /
//   AfterD3DSamplesRender handlers, which the render thread calls with CriticalSection held.
//   Those handlers must not wait for the interface thread. Assign handlers before Initialize.
// - The render thread (made by Initialize, ended by D3DFree) owns the GPU device and makes every
//   GPU call; the interface thread never touches the GPU. It draws when something seen changed
//   (items, samples, view, markers, selection, cursor while playing, animations, resize), and
//   otherwise sleeps: it is told of every change (the model's through TGraphDisplayModelObserver,
//   the settings' through their setter, a host's edits under CriticalSection by its release).
// - CriticalSection is a recursive lock. A frame holds it only while it copies what it shows
//   (TFrameState), then draws without it. The interface thread takes it for list changes, item
//   destruction, the view setters, its own edits of items, the scroll bar coupling and every step
//   of a zoom, show-all or wheel zoom. A host changes a prepared item (one Initialize has seen)
//   only while holding it; releasing it asks for a frame.
// - Vertex arrays are built on the CPU (by the interface thread in Initialize, by the render
//   thread for per-frame windows) and put on the GPU by the render thread, which also frees the
//   GPU copies of arrays that are gone.
// - The render thread talks to the interface thread only through one posted event
//   (WM_GD3D_SCROLLBARPOSITION) that carries the new scroll position.
// - Animations never hold the interface thread: a zoom, show-all or wheel zoom sets the view it
//   goes to at once (item, scroll bar, events), and keeps the way there as a value
//   (math::TViewAnimation) that the render thread's frames interpolate by AnimationClock for
//   AnimationDuration. OnZoom fires when the animation starts, OnZoomAfter when it ends, both on
//   the interface thread; a new zoom ends the running animation first.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "graph/GraphCaptions.h"
#include "graph/GraphDisplayRenderer.h"
#include "graph/GraphErrors.h"
#include "graph/GraphFrame.h"
#include "graph/GraphItems.h"
#include "graph/GraphMath.h"
#include "graph/GraphPanels.h"
#include "graph/GraphRenderLoop.h"
#include "graph/GraphSettings.h"
#include "graph/GraphTypes.h"
#include "graph/GraphViewport.h"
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
// A GPU failure (a refused vertex buffer, a failed clear, a lost context), with its message.
using TGraphDisplay3DOnGPUErrorEvent = std::function<void(QObject* Sender, const QString& Message)>;

class TGraphDisplay3D;


// The display's lock as a host takes it (CriticalSection): the recursive lock shared with the
// render thread, whose release (the outermost) tells the render thread to look at the items
// again, so that what a host changed under it is drawn.
class TGraphDisplayLock {
 public:
  TGraphDisplayLock(std::recursive_mutex& mutex, std::function<void()> released)
      : FMutex(mutex), FReleased(std::move(released)) {}
  TGraphDisplayLock(const TGraphDisplayLock&) = delete;
  TGraphDisplayLock& operator=(const TGraphDisplayLock&) = delete;
  void lock() {
    FMutex.lock();
    ++FDepth;
  }
  bool try_lock() {
    if (!FMutex.try_lock()) return false;
    ++FDepth;
    return true;
  }
  void unlock() {
    const bool outermost = --FDepth == 0;  // only ever touched while the mutex is held
    FMutex.unlock();
    if (outermost && FReleased) FReleased();
  }

 private:
  std::recursive_mutex& FMutex;
  std::function<void()> FReleased;
  int FDepth = 0;
};

class TGraphDisplay3D : public QWidget, public TGraphDisplayModelObserver, private TGraphPanelHost {
  Q_OBJECT

 public:
  explicit TGraphDisplay3D(QWidget* parent = nullptr);
  // Stops the render thread, releases the renderer, then frees the panels and items.
  ~TGraphDisplay3D() override;

  // ---- the lock shared with the render thread -------------------------------------------
 private:
  // Declared before the items: it must outlive them (their destruction takes it).
  mutable std::recursive_mutex FCriticalSection;
  TGraphDisplayLock FHostLock;
  int FActiveIndex = -1;
  TGraphDisplaySettingsStore FSettings;

 public:
  TGraphDisplayLock& CriticalSection() { return FHostLock; }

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

  // ---- settings ----------------------------------------------------------------------------
  // All of them as one value; setting it (or any one setting by its name below) asks the render
  // thread for a frame. Any thread.
  TGraphDisplaySettings Settings() const { return FSettings.Get(); }
  void SetSettings(const TGraphDisplaySettings& Value) { FSettings.Set(Value); }
  TGraphDisplaySetting<std::int64_t, &TGraphDisplaySettings::MaximumVertexCount> MaximumVertexCount{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::Animate> Animate{FSettings};
  TGraphDisplayAnimationsSetting Animations{FSettings};
  TGraphDisplaySetting<int, &TGraphDisplaySettings::AnimationDuration> AnimationDuration{FSettings};
  TGraphDisplaySetting<int, &TGraphDisplaySettings::SleepBetweenFrames> SleepBetweenFrames{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::AutoReInit> AutoReInit{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::ShowMarkers> ShowMarkers{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::ShowSelection> ShowSelection{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::ShowCursor> ShowCursor{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::SolidCursor> SolidCursor{FSettings};
  TGraphDisplaySetting<std::uint32_t, &TGraphDisplaySettings::CursorColor> CursorColor{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::AllowSelect> AllowSelect{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::AllowQuickPlay> AllowQuickPlay{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::AllowWheelZoom> AllowWheelZoom{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::AllowAmplitudeChangeWithKey> AllowAmplitudeChangeWithKey{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::CaptureMouseOnHover> CaptureMouseOnHover{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::SampleScroll> SampleScroll{FSettings};
  TGraphDisplaySetting<TGraphDisplaySamplesManagement, &TGraphDisplaySettings::SamplesManagement> SamplesManagement{FSettings};
  TGraphDisplaySetting<TGraphDisplaySamplesVertexBufferUsageType, &TGraphDisplaySettings::SamplesVertexBufferUsageType> SamplesVertexBufferUsageType{FSettings};
  TGraphDisplaySetting<std::uint32_t, &TGraphDisplaySettings::Antialiasing> Antialiasing{FSettings};
  TGraphDisplaySetting<double, &TGraphDisplaySettings::CameraDistanceOffset> CameraDistanceOffset{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::ShowControls> ShowControls{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::SuppressErrors> SuppressErrors{FSettings};
  TGraphDisplaySetting<render::TStripDrawing, &TGraphDisplaySettings::StripDrawing> StripDrawing{FSettings};
  TGraphDisplaySetting<bool, &TGraphDisplaySettings::Cancel> Cancel{FSettings};
  int Progress() const { return 0; }

  // ---- the parts ---------------------------------------------------------------------------
  // The view: mapping, scroll bar coupling, zoom and its animations.
  TGraphViewport& Viewport() { return FViewport; }
  const TGraphViewport& Viewport() const { return FViewport; }
  // The axis captions around the view.
  TGraphCaptions& Captions() { return FCaptions; }
  // The render loop: the render thread, frames, failures, and the vertex arrays frames draw.
  TGraphRenderLoop& RenderLoop() { return FRenderLoop; }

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
  std::uint32_t FPS() const { return FRenderLoop.FPS(); }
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
  // The first GPU failure of each kind, on the interface thread; not while SuppressErrors is set.
  // The render thread goes on trying (the next frame may succeed); the host tells the user.
  TGraphDisplay3DOnGPUErrorEvent OnGPUError;

  // ---- rendering ---------------------------------------------------------------------------
  // Hands the display its GPU side (nullptr: none); by default it has the OpenGL one. Stops and
  // releases the current one first. The sample panel is shown exactly while the renderer has a
  // device.
  void SetRenderer(std::unique_ptr<TGraphDisplayRenderer> Value);
  TGraphDisplayRenderer* Renderer() const { return FRenderer.get(); }
  // Checks the sample settings (EGraphDisplayError for gdsmFlush with per-frame buffers), arms
  // the startup animation (Animate and gdaStartupRotation), creates the device and the render
  // thread when there are none (EGraphDisplayError "Failed to initialize OpenGL 3.3!" when that
  // fails), builds the vertices of every graph of item Index and lets the render thread draw it.
  bool Initialize(int Index);
  // Arms the startup animation of item Index; false when that fails.
  bool SetupStartupAnim(int Index);
  // Builds the vertices of the active item again and draws it.
  void ReInitialize();
  // Creates the device and the render thread when there are none (false when the sample panel
  // has no area or there is no renderer), and builds the grid and cursor geometry of item Index.
  bool InitD3D(int Index);
  // Ends the render thread, which releases the device, fires OnD3DDestroy and shows the logo.
  void D3DFree();
  // Under the lock deletes item Index, then releases the device.
  void StreamClose(int Index);
  // Frames are drawn between StartRendering and StopRendering (by the render thread that
  // Initialize made). StopRendering returns once the frame being drawn is done. Do not hold
  // CriticalSection while calling StopRendering, D3DFree or Render.
  void StartRendering();
  void StopRendering();
  bool IsRendering() const { return FRenderLoop.Drawing(); }
  // One frame of the active item now. On the render thread it is drawn there; from another
  // thread it is handed to the render thread, and Render returns once it has been drawn.
  void Render();
  // Tells the render thread that something it shows may have changed; any thread. The display
  // calls it for its own changes, and releasing CriticalSection calls it for a host's.
  void RequestFrame();
  // Posts WM_GD3D_SCROLLBARPOSITION with `Position` (a fraction of the length); any thread.
  void PostScrollBarPosition(double Position);
  // Milliseconds of a steady clock, for the startup and view animations; a test may replace it
  // before using the display. Runs on the render thread and the interface thread.
  std::function<double()> AnimationClock;

  // ---- view (zoom, scrolling, selection; the part doing it is Viewport()) -----------------
  // Zooms the active item to its selection (animated with Animate and gdaZoomSelection);
  // fires OnZoom when it starts and OnZoomAfter when it ends. Nothing when the selection is
  // empty or covers everything.
  void Zoom();
  // Zooms out to the whole length (animated with Animate and gdaShowAll); ends at zoom 1,
  // position 0, bar position 0. Fires no zoom event.
  void ShowAll();
  void SelectAll();
  void SelectFromBeginning();
  void SelectToEnd();
  // Sets the selection of item Index (or of every item) as given, without events.
  void SetSelection(int Index, double StartPosition, double EndPosition, bool AllItems);

  // ---- play state --------------------------------------------------------------------------
  // True when OnNeedPlayStatus answers gdpsPlaying for the active item.
  bool IsPlaying();
  // Fires OnPause for item Index; false when OnPause is not assigned.
  bool PauseStream(int Index);

  // ---- interaction core (driven by the child controls) ------------------------------------
  // The selection geometry and read-outs after a selection change (FireEvent: OnSelection).
  void UpdateSelection(bool FireEvent);

  // ---- chrome ------------------------------------------------------------------------------
  // Hides the view, shows the logo picture, hides the caption panels, drops the captions.
  void ShowLogo();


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
  bool Active() const { return FActive; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // The interaction core behind the panels (GraphInteraction.cpp) and the layout.
  void SampleMouseDown(int Button, int X, int Y);
  void SampleMouseMove(int X, int Y);
  void UpdateGraphItemSelection(bool FireEvent, TGraphDisplayGraphItem* GraphItem);
  // A key pressed on a sample scroll bar (Sender). CharCode may be changed by OnKeyDown.
  void SampleScrollBarKeyDown(QObject* Sender, std::uint16_t& CharCode);
  int MouseX() const { return FMouseX; }
  int MouseY() const { return FMouseY; }
  // Places the graph panel, the sample panel inside the caption panels and the scroll bars.
  void LayoutPanels();

  // What the model tells the display (TGraphDisplayModelObserver; GraphDisplay3D.cpp).
  std::recursive_mutex& ModelLock() override { return FCriticalSection; }
  void ModelChanged() override;
  void ItemAdded(TGraphDisplayItem& Item) override;
  void ItemsClearing() override;
  void ViewMoved(TGraphDisplayItem& Item) override;
  void LengthChanged(TGraphDisplayItem& Item) override;
  void MarkersRemoved(TGraphDisplayItem& Item) override;
  bool AllowMarkerChange(TGraphDisplayItem& Item, TGraphDisplayMarker& Marker,
                         TGraphDisplayMarkerChangeType Change) override;
  void GraphSelectionChanged(TGraphDisplayGraphItem& Graph) override;
  void ZoomToGraphSelection(TGraphDisplayGraphItem& Graph) override;

  friend class TGraphViewport;
  friend class TGraphCaptions;
  bool AllowSelectionDefault() override { return AllowSelect; }

  // What the panels ask of it (TGraphPanelHost; GraphInteraction.cpp).
  void SampleMouseMoved(QPoint raw, QPoint core) override;
  void SampleMousePressed(TMouseButton button, QPoint raw, QPoint core) override;
  void SampleMouseReleased(TMouseButton button, QPoint raw) override;
  void SampleDoubleClicked(QPoint raw) override;
  void SampleLeft() override;
  void WheelFromChild(QWheelEvent& event) override;
  void ScrollBarKeyDown(QObject* bar, std::uint16_t& code) override { SampleScrollBarKeyDown(bar, code); }
  void PictureKeyDown(std::uint16_t& code) override;
  void PictureMousePressed(TMouseButton button, QPoint point) override;
  void PictureMouseReleased(TMouseButton button, QPoint point) override;
  void PictureDoubleClicked(QPoint point) override;
  void PictureMouseMoved(QPoint point) override;
  void PictureWheel(std::int16_t& delta) override;
  void ControlCommand(TCommand command) override;
  void CustomControlClicked(int index) override;
  bool FollowsPlayback() override { return SampleScroll; }
  void SetFollowsPlayback(bool on) override { SampleScroll = on; }
  std::optional<TGraphDisplayPlayStatus> PlayStatus() override;
  void ControlsResized() override { LayoutPanels(); }
  TGraphPanelHost& PanelHost() { return *this; }
  void ReportPress(TMouseButton button, QPoint point);
  void ReportRelease(TMouseButton button, QPoint point);
  // Zooms by the event's vertical wheel turn; false when nothing took it (a horizontal wheel,
  // wheel zoom off, an error).
  bool ZoomByWheel(const QWheelEvent& event);
  bool ValidIndex(int Index) const { return Index >= 0 && Index < Items.Count(); }
  void HoverTest(TGraphDisplayItem& Item, double Value, double Tolerance);
  void ApplySelectionStart(TGraphDisplayItem& Item, int Y, double Value);
  void ApplySelectionEnd(TGraphDisplayItem& Item, int Y, double Value);
  void QuickPlay(QObject* Sender);
  void UpdateSamplePanelVisibility();

  // Rendering (GraphRendering.cpp).
  friend class TGraphRenderLoop;
  bool HasDevice() const { return FRenderer && FRenderer->HasDevice(); }

  TGraphDisplayScrollBarType FScrollBarType = gdsbtWindows;
  std::unique_ptr<TGraphDisplayRenderer> FRenderer;
  TGraphViewport FViewport;
  TGraphCaptions FCaptions;
  TGraphRenderLoop FRenderLoop;
  std::atomic<std::int64_t> FActiveMarker{-1};
  int FMouseX = 0;
  int FMouseY = 0;
  bool FActive = false;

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
