// TGraphDisplay3D: the render thread, the device's life, frames (copied under the lock, drawn
// without it), vertex generation and the overlay geometry operations.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>

#include <QLocale>

#include "graph/GraphRenderLoop.h"

#include "graph/GraphDisplay3D.h"
#include "graph/GraphErrors.h"
#include "graph/GraphGeometry.h"
#include "graph/GraphMath.h"
#include "graph/render/Renderer.h"

namespace zentova::graph {

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// Run recomputes the FPS once at least this much time has passed since the last count, dividing
// the frames by the real elapsed time rather than by this constant.
constexpr Milliseconds kFpsPeriod{1000};
// The item's MaximumAmplitude is multiplied by this to get the height of the item-wide selection
// band; graph-item bands in InitSelectionGeometryForItem pass 1.0 instead.
constexpr double kSelectionBandHeight = 840000000.0;

// Packs the item's Y-axis range in the order TAxisRange takes it (type, maximum, minimum) for the
// vertex builders.
geometry::TAxisRange AxisRangeOf(const TGraphDisplayItem& item) {
  const TGraphDisplayItemAxisY& axis = item.Axis.AxisY;
  return {axis.RangeType, axis.CustomRangeMaximum, axis.CustomRangeMinimum};
}

// Formats a byte count for the allocation error messages, using the current locale's decimal
// point.
std::string MemoryText(double bytes) {
  return math::FormatMemorySize(bytes, QLocale().decimalPoint()).toStdString();
}

}  // namespace

// --- the render thread ----------------------------------------------------------------------------

TGraphDisplay3DRenderThread::TGraphDisplay3DRenderThread(TGraphRenderLoop& display, TGraphDisplayRenderer& renderer,
                                                         bool drawing)
    : FDisplay(display), FRenderer(renderer), FDrawing(drawing) {
  // The promise carries the outcome of starting the device from Run back here: a value once
  // StartDevice returned, or the exception it threw.
  std::promise<void> started;
  std::future<void> outcome = started.get_future();
  // Assigning FThread starts Run, and every member Run reads is already initialised because
  // FThread is declared last. `started` is captured by reference; it stays valid because the
  // constructor blocks on its future until Run has set it, and Run does not touch it afterwards.
  FThread = std::jthread([this, &started](std::stop_token stop) { Run(stop, started); });
  try {
    outcome.get();  // the device exists, or what prevented it is thrown here
  } catch (...) {
    // Run has already returned after set_exception, so this join ends at once; the exception then
    // leaves the constructor and no thread object exists.
    FThread.join();
    throw;
  }
}

// request_stop wakes every wait in Run that takes the stop token. Run leaves its loop, stops the
// device and marks all DrawOne tickets served before the join returns.
TGraphDisplay3DRenderThread::~TGraphDisplay3DRenderThread() {
  FThread.request_stop();
  if (FThread.joinable()) FThread.join();
}

void TGraphDisplay3DRenderThread::Request(bool force) {
  {
    std::lock_guard lock(FMutex);
    FRequested = true;
    // A forced request stays forced until a frame consumes it, even if unforced requests follow
    // before the frame runs.
    FForced = FForced || force;
  }
  FWake.notify_all();
}

// Turning drawing on marks a forced frame as due, so the picture is redrawn at once. Turning it
// off only clears FDrawing and then waits for Run to clear FInFrame. Called on the render thread
// during a frame, this wait would never end.
void TGraphDisplay3DRenderThread::SetDrawing(bool on) {
  std::unique_lock lock(FMutex);
  FDrawing = on;
  if (on) {
    FRequested = true;
    FForced = true;
    FWake.notify_all();
    return;
  }
  FWake.wait(lock, [this] { return !FInFrame; });
}

void TGraphDisplay3DRenderThread::DrawOne() {
  std::unique_lock lock(FMutex);
  // Each caller takes a ticket. Run serves every ticket taken before it unlocked for a frame, so
  // one frame can release several waiters. Example: FOrdered 3 and FServed 3; the ticket is 4, Run
  // sees 4 != 3, draws, sets FServed to 4, and this wait returns.
  const std::uint64_t ticket = ++FOrdered;
  FWake.notify_all();
  // Run sets FServed to FOrdered when it ends, so a waiter also returns when the thread stops
  // instead of drawing.
  FWake.wait(lock, [&] { return FServed >= ticket || !FThread.joinable(); });
}

void TGraphDisplay3DRenderThread::Run(std::stop_token stop, std::promise<void>& started) {
  try {
    // The device is started on this thread, so the thread that owns it is the one that makes its
    // calls. Only std::exception types are forwarded to the constructor.
    FRenderer.StartDevice(FDisplay.Failures());
  } catch (const std::exception&) {
    started.set_exception(std::current_exception());
    return;
  }
  started.set_value();

  // The clock's epoch as the last frame time means the first frame is never held back by the gap.
  Clock::time_point lastFrame{};
  Clock::time_point fpsStart = Clock::now();
  std::uint32_t fpsFrames = 0;
  // When the last frame reported animation, the wait below is timed, so frames keep coming without
  // any Request.
  bool animating = false;
  Milliseconds gap{10};  // SleepBetweenFrames, as the last frame found it
  // FMutex is held for the whole loop, except while a frame is drawn and while the device stops.
  std::unique_lock lock(FMutex);
  while (!stop.stop_requested()) {
    // Everything that changes what is seen says so (Request): while nothing does, and nothing
    // animates, the thread sleeps.
    const auto due = [this] { return FRequested || FOrdered != FServed; };
    if (animating) {
      // The timeout is at least 1 ms, so a SleepBetweenFrames of 0 does not make every wait return
      // at once. The wait ends on timeout, on a due frame or on stop.
      FWake.wait_for(lock, stop, std::max(gap, Milliseconds{1}), due);
    } else {
      // Untimed: only a Request, a DrawOne ticket or stop wakes the thread.
      FWake.wait(lock, stop, due);
    }
    if (stop.stop_requested()) break;
    // Tickets are read before unlocking. Tickets taken while the frame is drawn stay unserved and
    // cause another frame.
    const std::uint64_t ordered = FOrdered;
    const bool oneShot = ordered != FServed;
    // With drawing off, only DrawOne tickets produce frames.
    if (FDrawing || oneShot) {
      // Pacing applies only to ordinary requests. Example: gap 10 ms, last frame at t=100 ms,
      // request at t=104 ms: the thread waits until t=110 ms, or less if a DrawOne ticket arrives
      // first.
      if (!oneShot && Clock::now() < lastFrame + gap) {
        // Keep the shortest gap; requests arriving meanwhile are served by this frame.
        FWake.wait_until(lock, stop, lastFrame + gap, [this] { return FOrdered != FServed; });
        if (stop.stop_requested()) break;
      }
      // One-shot frames are always forced, so RenderFrame does not skip them for an unchanged
      // state.
      const bool force = FForced || oneShot;
      // The flags are cleared before unlocking, so requests that arrive during the frame set them
      // again and cause the next one.
      FRequested = false;
      FForced = false;
      // FInFrame is what SetDrawing(false) waits on.
      FInFrame = true;
      lock.unlock();
      // The frame is drawn without FMutex, so Request, SetDrawing(true) and DrawOne do not block
      // on it; RenderFrame takes the display's own lock.
      const TGraphRenderLoop::TRenderOutcome outcome = FDisplay.RenderFrame(force);
      lock.lock();
      FInFrame = false;
      // Every ticket up to the one read before the frame counts as served.
      FServed = std::max(FServed, ordered);
      animating = outcome.animating;
      // A negative SleepBetweenFrames is treated as no gap.
      gap = Milliseconds{std::max(0, outcome.gap)};
      // Only frames actually drawn restart the pacing and count towards the FPS. Frames skipped as
      // unchanged or unshowable do neither.
      if (outcome.drawn) {
        lastFrame = Clock::now();
        ++fpsFrames;
      }
      FWake.notify_all();
    } else {
      // Drawing is off and no ticket is waiting: the request is dropped and timed waking stops.
      // SetDrawing(true) later marks a forced frame as due.
      FRequested = false;
      animating = false;
    }
    const Clock::time_point now = Clock::now();
    // The FPS is recomputed only when the loop wakes, so while the thread sleeps untimed the last
    // value stays. Example: 45 frames in 1012 ms gives trunc(45 / 1012 * 1000) = 44.
    if (now - fpsStart >= kFpsPeriod) {
      const double elapsed = std::chrono::duration<double, std::milli>(now - fpsStart).count();
      FDisplay.UpdateFps(static_cast<std::uint32_t>(std::trunc(fpsFrames / elapsed * 1000)));
      fpsStart = now;
      fpsFrames = 0;
    }
  }
  // The device is stopped without FMutex, but still on this thread, which owns the device.
  lock.unlock();
  FRenderer.StopDevice();
  lock.lock();
  FServed = FOrdered;  // nobody waits for a frame that will not come
  // Releases DrawOne callers waiting on their tickets.
  FWake.notify_all();
}

// --- the device's life ----------------------------------------------------------------------------

void TGraphDisplay3D::SetRenderer(std::unique_ptr<TGraphDisplayRenderer> Value) {
  // The thread is ended first because it holds the current renderer's device. The old renderer is
  // destroyed only after the swap, once no thread uses it.
  FRenderLoop.EndRenderThread();
  FRenderer.swap(Value);
  Value.reset();
  // The display stays inactive until InitD3D sets it up again with the new renderer.
  FActive = false;
  UpdateSamplePanelVisibility();
}

void TGraphRenderLoop::EndRenderThread() {
  if (!FRenderThread) return;
  // Cleared before the thread object is destroyed, so later Request and Render calls no longer
  // reach it.
  FLiveRenderThread = nullptr;
  FRenderThread.reset();  // the thread releases the device before it ends
  // Both are drawing-thread state. Clearing them means the next thread's first frame is drawn, and
  // its windows are rebuilt, whatever the previous thread last saw.
  FLastFrameState.reset();
  FWindowView.reset();
  // The surface is detached only after the thread has released the device.
  if (FDisplay.FRenderer) FDisplay.FRenderer->DetachSurface();
}

bool TGraphDisplay3D::Initialize(int Index) {
  // Flush drops the samples once the whole-graph vertices are stored, but dynamic usage rebuilds
  // windows from the samples whenever the view changes, so the two settings are refused together.
  if (SamplesManagement == gdsmFlush && SamplesVertexBufferUsageType != gdsvbutStatic) {
    throw EGraphDisplayError(
        "Error: 'SamplesManagement = gdsmFlush' and 'SamplesVertexBufferUsageType = gdsvbutDynamic' or "
        "'gdsvbutDynamicAlways' is not possible at the same time.");
  }
  // The startup animation's start time stays 0 here; the first frame that captures the item fills
  // it from the animation clock.
  if (Animate && Animations.Contains(gdaStartupRotation)) SetupStartupAnim(Index);
  // InitD3D starts the render thread if none runs; the graphs' vertices are built only once a
  // device exists.
  InitD3D(Index);
  if (HasDevice()) FRenderLoop.InitializeGeometries(Index);
  if (ValidIndex(Index)) {
    std::lock_guard lock(FCriticalSection);
    // Frames copy an item only once it is prepared. This also covers the case where no device was
    // made and InitializeGeometries did not run.
    Items.GetItem(Index)->SetPrepared();
  }
  UpdateSamplePanelVisibility();
  // Without a live render thread this request is dropped.
  FRenderLoop.ForceFrame();
  return true;
}

bool TGraphDisplay3D::SetupStartupAnim(int Index) {
  if (!ValidIndex(Index)) return false;
  std::lock_guard lock(FCriticalSection);
  TGraphDisplayItem* item = Items.GetItem(Index);
  item->StartupAnim = true;
  item->StartupAnimAngle = 0;
  // A start time of 0 tells CaptureFrameState that the animation has not begun yet.
  item->StartupAnimStartTime = 0;
  // Wakes the render thread so the animation's first frame comes without waiting for another
  // change.
  RequestFrame();
  return true;
}

bool TGraphDisplay3D::InitD3D(int Index) {
  if (!ValidIndex(Index) || !FRenderer) return false;
  // The surface is attached and the thread started only when no thread runs; later calls redo just
  // the panels, captions and overlay geometry below.
  if (!FRenderLoop.HasThread()) {
    D3DFree();
    // On a panel with no area, no device is started and the call returns false.
    if (FPanelSample->width() < 1 || FPanelSample->height() < 1) return false;
    FPicture->hide();
    FPanelContainer->show();
    FPanelSample->show();
    SetScrollBarType(FScrollBarType);
    SetCaption(QString());
    // The callback handed to the renderer asks for a forced frame.
    FRenderer->AttachSurface(*FPanelSample, static_cast<int>(Antialiasing.Get()), [this] { FRenderLoop.ForceFrame(); });
    try {
      // StartThread blocks until the device exists. If starting fails, the surface is detached
      // again, the logo is shown and the message is rethrown as EGraphDisplayError.
      FRenderLoop.StartThread(*FRenderer);
    } catch (const std::exception& e) {
      FRenderer->DetachSurface();
      ShowLogo();
      UpdateSamplePanelVisibility();
      throw EGraphDisplayError(e.what());
    }
  }
  // The control panel follows ShowControls, and the captions the item, at every set-up, not
  // only the first.
  if (ShowControls) {
    FPanelControls->DisplayControls();
  } else {
    FPanelControls->hide();
  }
  FCaptions.AdjustPanels();
  // The overlay vertex arrays are built now; the cursor starts at X 0.
  FRenderLoop.InitCoordGeometry(Index);
  FRenderLoop.InitGridVertical(Index);
  FRenderLoop.InitCursorGeometry(Index, 0);
  FCaptions.CaptionTimer().start();
  // FActive is set only after the whole set-up has succeeded.
  FActive = true;
  UpdateSamplePanelVisibility();
  return true;
}

void TGraphDisplay3D::D3DFree() {
  FCaptions.CaptionTimer().stop();
  // OnD3DDestroy fires only if a thread, and therefore a device, existed; it fires after that
  // thread has ended.
  const bool hadDevice = FRenderLoop.HasThread();
  FRenderLoop.EndRenderThread();
  // The handler runs after the device is gone.
  if (hadDevice && OnD3DDestroy) OnD3DDestroy(this);
  FActive = false;
  ShowLogo();
}

// Rebuilds the vertices of every graph of the active item and forces a redraw.
void TGraphDisplay3D::ReInitialize() {
  if (!HasDevice() || !ValidIndex(FActiveIndex)) return;
  FRenderLoop.InitializeGeometries(FActiveIndex);
  FRenderLoop.ForceFrame();
}

void TGraphDisplay3D::StreamClose(int Index) {
  {
    std::lock_guard lock(FCriticalSection);
    // A frame already holding this item checks whether it is still in Items before touching it
    // again.
    Items.Delete(Index);
  }
  // Ends the render thread and shows the logo.
  D3DFree();
}

void TGraphDisplay3D::StartRendering() {
  FRenderLoop.SetDrawing(true);
}

void TGraphDisplay3D::StopRendering() {
  FRenderLoop.SetDrawing(false);
}

void TGraphDisplay3D::RequestFrame() {
  FRenderLoop.Request(false);
}

// A forced request: the frame is drawn even if the captured state equals the last one.
void TGraphRenderLoop::ForceFrame() { Request(true); }

void TGraphDisplay3D::Render() { FRenderLoop.Render(); }

// --- the render loop ------------------------------------------------------------------------------

TGraphRenderLoop::TGraphRenderLoop(TGraphDisplay3D& display) : FDisplay(display) {}

// Ending the thread here means the thread never outlives the loop whose RenderFrame it calls.
TGraphRenderLoop::~TGraphRenderLoop() { EndRenderThread(); }

void TGraphRenderLoop::StartThread(TGraphDisplayRenderer& renderer) {
  // The thread starts with the current drawing flag, so a StartRendering call made before any
  // thread existed is kept. If the device fails to start, the constructor throws and FRenderThread
  // stays as it was.
  FRenderThread = std::make_unique<TGraphDisplay3DRenderThread>(*this, renderer, FRenderingEnabled.load());
  // The thread is published to other threads only once its device exists.
  FLiveRenderThread = FRenderThread.get();
}

void TGraphRenderLoop::SetDrawing(bool on) {
  // The flag is kept even without a thread and is handed to the next thread when it starts.
  FRenderingEnabled = on;
  if (FRenderThread) FRenderThread->SetDrawing(on);
}

// Without a live thread, the request is dropped.
void TGraphRenderLoop::Request(bool force) {
  if (TGraphDisplay3DRenderThread* thread = FLiveRenderThread.load()) thread->Request(force);
}

void TGraphRenderLoop::Render() {
  TGraphDisplay3DRenderThread* thread = FLiveRenderThread.load();
  // Another thread waits for the render thread to draw. On the render thread itself, DrawOne would
  // wait for its own loop forever, so the frame is drawn inline. Without a thread, it is drawn on
  // the calling thread and returns early if there is no device.
  if (thread && !thread->IsCurrent()) {
    thread->DrawOne();
    return;
  }
  // On the render thread, or with a renderer whose device needs no thread of ours.
  RenderFrame(true);
}

// --- frames -----------------------------------------------------------------------------------------

TGraphRenderLoop::TRenderOutcome TGraphRenderLoop::RenderFrame(bool force) {
  // The state is copied under the display's lock and drawn outside it. The item's Rendering flag,
  // set under the lock and cleared by done(), brackets the drawing.
  TFrameState state;
  TFrameHooks hooks;
  TGraphDisplayItem* item = nullptr;
  bool animating = false;
  int gap = 10;
  {
    std::lock_guard lock(FDisplay.FCriticalSection);
    // Without a device, the outcome is empty: not drawn, not animating, and the default gap.
    if (!FDisplay.HasDevice()) return {};
    item = FDisplay.ActiveItem();
    gap = FDisplay.SleepBetweenFrames;
    // An item already being drawn by another RenderFrame call is skipped, not drawn twice at once.
    if (item && item->Rendering) return {false, false, gap};
    try {
      // A capture that throws is reported and the frame is skipped, but the gap still reaches the
      // pacing.
      animating = CaptureFrameState(item, state);
    } catch (const std::exception& e) {
      FFailures.Report("preparing a frame", e.what());
      return {false, false, gap};
    }
    // Set within the same lock hold as the capture, so no other frame can start on this item in
    // between.
    if (item) item->Rendering = true;
    hooks = FrameHooks(item);
  }
  // The item may be gone by the time the frame is drawn; it is only touched if it is still there.
  auto done = [&] {
    // Relocks and clears the flag only if the item is still listed, because StreamClose may have
    // deleted it while the frame was drawn.
    if (!item) return;
    std::lock_guard lock(FDisplay.FCriticalSection);
    if (FDisplay.Items.IndexOf(item) >= 0) item->Rendering = false;
  };
  // The frame is skipped when it is not forced and the state equals the last drawn one, or when
  // the renderer cannot show anything. The animating flag is still returned, so timed waking
  // continues.
  if ((!force && FLastFrameState && *FLastFrameState == state) || !FDisplay.FRenderer->CanShow()) {
    // Forgetting the last state makes the first frame after the surface becomes showable draw even
    // when nothing changed.
    if (!FDisplay.FRenderer->CanShow()) FLastFrameState.reset();  // draw as soon as it can be seen
    done();
    return {false, animating, gap};
  }
  bool drawn = false;
  try {
    // The hooks go into the frame, so the host's render events run as part of this frame.
    const render::TFrame frame = BuildFrame(state, hooks);
    // The frame holds what it draws. The last state lets go of the previous frame's arrays
    // before drawing, so that the GPU copies of arrays gone meanwhile (a removed item's) are
    // freed at the end of this frame, not of the next one.
    FLastFrameState = std::move(state);
    FDisplay.FRenderer->DrawFrame(frame);
    drawn = true;
  } catch (const render::ERendererError& e) {
    FFailures.Report("drawing a frame", e.what(), render::TFailureKind::Gpu);
  } catch (const std::exception& e) {
    FFailures.Report("drawing a frame", e.what());
  } catch (...) {
    FFailures.Report("drawing a frame", "an exception of no standard type");
  }
  if (drawn) {
    ++FFramesDrawn;
  } else {
    // A failed frame is never treated as the last one drawn, so an unchanged state still draws
    // next time.
    FLastFrameState.reset();  // the next frame tries again
  }
  done();
  return {drawn, animating, gap};
}

TFrameHooks TGraphRenderLoop::FrameHooks(TGraphDisplayItem* Item) {
  // Each event fires under the lock, and only while its item is still in the list.
  auto hook = [this, Item](TGraphDisplay3DOnD3DRender TGraphDisplay3D::*event) -> std::function<void()> {
    // No item or no handler gives an empty function, so the frame has nothing to call for that
    // event.
    if (!Item || !(FDisplay.*event)) return {};
    return [this, Item, event] {
      std::lock_guard lock(FDisplay.FCriticalSection);
      // The handler is checked again because it may have been cleared between the capture and the
      // call.
      if (FDisplay.Items.IndexOf(Item) >= 0 && FDisplay.*event) (FDisplay.*event)(&FDisplay, Item);
    };
  };
  // The four hooks follow TFrameHooks' order: before the frame, before the samples, after the
  // samples, after the frame.
  return {hook(&TGraphDisplay3D::BeforeD3DRender), hook(&TGraphDisplay3D::BeforeD3DSamplesRender),
          hook(&TGraphDisplay3D::AfterD3DSamplesRender), hook(&TGraphDisplay3D::AfterD3DRender)};
}

// Surface size and background are copied for every frame. Without a prepared item, only those are
// set and the frame does not animate.
bool TGraphRenderLoop::CaptureFrameState(TGraphDisplayItem* Item, TFrameState& State) {
  State.width = FSurfaceWidth;
  State.height = FSurfaceHeight;
  State.backColor = FBackgroundValue;
  // A frame without an item or with an unprepared item shows only the background colour.
  if (!Item || !Item->Prepared()) return false;
  TGraphDisplayItem& item = *Item;
  const int index = item.Index();

  // Without a play-status handler, the item never counts as playing.
  const bool playing = FDisplay.OnNeedPlayStatus && FDisplay.OnNeedPlayStatus(&FDisplay, &item) == gdpsPlaying;
  // FollowPlayback asks for the play status again and may move the item's position before the view
  // is read below.
  if (playing) FollowPlayback(item);

  // The view shown: the item's, or the one on the way there while a view animation runs.
  const double now = FDisplay.AnimationClock ? FDisplay.AnimationClock() : 0;
  // Without AnimationClock, `now` is 0 for both the view and the startup animation.
  const math::TView view = FDisplay.FViewport.ShownView(item, now);
  const bool viewAnimating = FDisplay.FViewport.AnimatingAt(item, now);

  // Per-frame windows of the graphs drawn from them, rebuilt when the view changed.
  const TGraphDisplaySamplesVertexBufferUsageType usage = FDisplay.SamplesVertexBufferUsageType;
  // Compared before storing. After EndRenderThread resets FWindowView, the first frame always
  // counts as moved.
  const bool viewMoved = FWindowView != view;
  FWindowView = view;
  // Static usage never rebuilds windows per frame.
  if (usage != gdsvbutStatic) {
    for (int g = 0; g < item.GraphItems.Count(); ++g) {
      TGraphDisplayGraphItem& graph = *item.GraphItems.GetItem(g);
      const bool strip = graph.D3DVertexType == kTopologyLineStrip;
      const bool changed = graph.UpdateVertexBuffer() || viewMoved;
      // In gdsvbutDynamic mode only line-strip graphs marked dynamic by CreateVertexesFromSamples
      // get windows. In the other non-static mode every line-strip graph gets one. Either way it
      // happens only on a flagged update or a moved view.
      const bool due = usage == gdsvbutDynamic
                           ? (strip && graph.SamplesVertexBufferUsageType == gdsvbutDynamic && changed)
                           : (strip && changed);
      // A graph that is not due is skipped only if it already has sample vertices; otherwise a
      // window is built for it as well.
      if (!due && graph.VertexBufferSamples) continue;
      const geometry::TSampleWindow window =
          geometry::ViewWindow(graph.SampleCount(), view.position, item.Length(), view.zoom);
      // The window of samples the view covers is turned into vertices; the samples are kept for
      // the next window.
      InitSamplesGeometryLines(index, g, window.first, window.count);
      // Clears the update flag set by FollowPlayback or CreateVertexesFromSamples, so only a
      // further change rebuilds the window.
      graph.SetUpdateVertexBuffer(false);
    }
  }

  // The startup animation ends after FDisplay.AnimationDuration, whether the lanes turn or not.
  double elapsed = 0;
  if (item.StartupAnim) {
    // The first frame that sees the animation records its start.
    if (item.StartupAnimStartTime == 0) item.StartupAnimStartTime = now;
    elapsed = now - item.StartupAnimStartTime;
    // Example in AnimationClock's units: start 5.0, duration 2.0; at now 7.0 the elapsed time is
    // 2.0, so the animation ends on this frame.
    if (elapsed >= FDisplay.AnimationDuration) item.StartupAnim = false;
  }
  // Startup animation in the state also needs Animate; rotation only needs the running animation
  // and gdaStartupRotation, and gets the elapsed time only when it rotates.
  State.startupAnimating = FDisplay.Animate && item.StartupAnim;
  State.rotate = item.StartupAnim && FDisplay.Animations.Contains(gdaStartupRotation);
  State.startupElapsed = State.rotate ? elapsed : 0;
  State.animationDuration = FDisplay.AnimationDuration;

  State.hasItem = true;
  // The item's colour replaces the display background copied above.
  State.backColor = item.BackColor;
  State.position = view.position;
  State.length = item.Length();
  State.zoom = view.zoom;
  State.sampleAmplitude = item.SampleAmplitude;
  State.vertexCount = item.MaximumVertexCount();
  State.displayType = item.DisplayType;
  State.multiCount = item.MultiCount;
  const TGraphDisplayItemAxis& axis = item.Axis;
  State.rangeType = axis.AxisY.RangeType;
  State.gridCountY = axis.AxisY.GridCount;
  State.gridCountX = axis.AxisX.GridCount;
  State.gridVisibleY = axis.AxisY.GridVisible;
  State.gridVisibleX = axis.AxisX.GridVisible;
  State.gridColorY = axis.AxisY.GridColor;
  State.gridColorX = axis.AxisX.GridColor;
  State.centerLine = axis.CenterLine;
  State.centerLinePosition = axis.CenterLinePosition;
  State.centerLineColor = axis.CenterLineColor;
  State.selectionMode = item.SelectionMode;
  State.selectionStart = item.SelectionStart;
  State.selectionEnd = item.SelectionEnd;
  State.selectionColor = item.SelectionColor;
  State.selectionLineColor = item.SelectionLineColor;
  State.selectionSnapDisplay = item.SelectionSnapDisplayValue;
  State.maximumAmplitude = item.MaximumAmplitude();
  State.markersVisible = item.Markers.Visible;
  State.markers.reserve(static_cast<std::size_t>(item.Markers.Count()));
  for (int m = 0; m < item.Markers.Count(); ++m) {
    const TGraphDisplayMarker& marker = *item.Markers.GetItem(m);
    State.markers.push_back({marker.Position, marker.Color});
  }
  const std::int64_t active = FDisplay.FActiveMarker;
  // An active marker at or past the marker count becomes -1. Example: 3 markers and FActiveMarker
  // 5 gives -1.
  State.activeMarker = active < item.Markers.Count() ? active : -1;
  State.graphs.reserve(static_cast<std::size_t>(item.GraphItems.Count()));
  for (int g = 0; g < item.GraphItems.Count(); ++g) {
    const TGraphDisplayGraphItem& graph = *item.GraphItems.GetItem(g);
    TGraphState copy;
    copy.samples = graph.VertexBufferSamples;
    copy.vertexCount = graph.VertexCountSamples;
    copy.topology = graph.D3DVertexType;
    copy.visible = graph.Visible;
    // A graph is drawn as a window when the viewport puts it in either dynamic mode.
    copy.windowed = FDisplay.FViewport.GraphIsInDynamicMode(index, g) || FDisplay.FViewport.GraphIsInDynamicAlwaysMode(index, g);
    copy.amplitude = graph.SampleAmplitude;
    copy.position = graph.Position();
    copy.group = graph.Group;
    copy.displayType = graph.DisplayType;
    copy.stereo = graph.StereoID;
    copy.sonogramRows = graph.SonogramRowCount;
    copy.sampleCount = graph.SampleCount();
    copy.allowSelection = graph.AllowSelection;
    copy.selectionStart = graph.SelectionStart;
    copy.selectionEnd = graph.SelectionEnd;
    State.graphs.push_back(std::move(copy));
  }

  State.budget = FDisplay.MaximumVertexCount;
  State.cameraDistanceOffset = FDisplay.CameraDistanceOffset;
  State.showMarkers = FDisplay.ShowMarkers;
  State.showSelection = FDisplay.ShowSelection;
  State.showCursor = FDisplay.ShowCursor;
  State.solidCursor = FDisplay.SolidCursor;
  State.cursorColor = FDisplay.CursorColor;
  State.strips = FDisplay.StripDrawing;
  // The playback position is asked for only when the cursor is shown and a handler exists.
  if (State.showCursor && FDisplay.OnNeedPlaybackPosition) State.cursorPosition = FDisplay.OnNeedPlaybackPosition(&FDisplay, &item);
  // A playing item animates when the cursor is shown or the view follows playback, so frames keep
  // coming at the gap without requests.
  return item.StartupAnim || viewAnimating || (playing && (State.showCursor || FDisplay.SampleScroll));
}

bool TGraphRenderLoop::FollowPlayback(TGraphDisplayItem& Item) {
  std::lock_guard lock(FDisplay.FCriticalSection);
  // All three settings are checked here as well, since the method can be called outside
  // CaptureFrameState.
  if (!FDisplay.SampleScroll || !FDisplay.OnNeedPlayStatus || !FDisplay.OnNeedPlaybackPosition) return false;
  if (FDisplay.OnNeedPlayStatus(&FDisplay, &Item) != gdpsPlaying) return false;
  // math::FollowPlayback decides from length, zoom and playback position whether to move, and
  // returns the new position and its scroll fraction.
  const math::FollowStep step = math::FollowPlayback(Item.Length(), Item.Zoom(), FDisplay.OnNeedPlaybackPosition(&FDisplay, &Item));
  if (!step.move) return false;
  Item.SetPosition(step.position);
  // Marks the graphs for a window rebuild at the new position.
  Item.SetUpdateVertexBuffer();
  // The scroll bar itself is updated on the interface thread from the posted fraction.
  FDisplay.PostScrollBarPosition(step.fraction);
  return true;
}

// --- vertices of the graphs -------------------------------------------------------------------------

void TGraphRenderLoop::StoreSamples(TGraphDisplayGraphItem& Graph, geometry::TGraphVertices Built, bool Flush) {
  // All four graph fields change within one lock hold, so a frame capture never pairs one array
  // with another array's count or range.
  std::lock_guard lock(FDisplay.FCriticalSection);
  Graph.MinimumAmplitudeValue = Built.range.minimum;
  Graph.SampleAmplitude = Built.range.sampleAmplitude;
  Graph.VertexCountSamples = static_cast<std::int64_t>(Built.vertices.size());
  Graph.VertexBufferSamples = render::ShareVertices(std::move(Built.vertices));
  // The GPU gets the shape from the vertices: the samples are not needed any more.
  if (Flush) Graph.SetSamplesLength(0);
  // Asks for a frame to show the new vertices.
  Request(false);
}

bool TGraphRenderLoop::InitializeGeometries(int Index) {
  if (!FDisplay.ValidIndex(Index)) return false;
  TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  for (int g = 0; g < item.GraphItems.Count(); ++g) CreateVertexesFromSamples(Index, g);
  // Vertices are built without the display's lock; it is held only to mark the item prepared.
  std::lock_guard lock(FDisplay.FCriticalSection);
  item.SetPrepared();
  return true;
}

void TGraphRenderLoop::CreateVertexesFromSamples(int Index, int GraphIndex) {
  TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  TGraphDisplayGraphItem& graph = *item.GraphItems.GetItem(GraphIndex);
  // The host fills the graph's samples before they are turned into vertices.
  if (FDisplay.OnNeedSamples) FDisplay.OnNeedSamples(&FDisplay, &item, &graph);
  if (graph.D3DVertexType == kTopologyLineStrip) {
    const TGraphDisplaySamplesVertexBufferUsageType usage = FDisplay.SamplesVertexBufferUsageType;
    // Example: MaximumVertexCount 100000 and 250000 samples in a non-static mode: no buffer is
    // built now, and the next frame builds the visible window because the graph has no sample
    // vertices yet.
    if (usage != gdsvbutStatic && graph.SampleCount() > FDisplay.MaximumVertexCount) {
      // Too many samples for one buffer: frames build the visible window whenever the view changes.
      std::lock_guard lock(FDisplay.FCriticalSection);
      // Copying the display's usage onto the graph is what lets gdsvbutDynamic mode select it in
      // CaptureFrameState.
      graph.SamplesVertexBufferUsageType = usage;
      graph.SetUpdateVertexBuffer();
      return;
    }
    // Static usage, or few enough samples: the whole graph is built in one array, with
    // MaximumVertexCount passed to the builder.
    InitSamplesGeometryLines(Index, GraphIndex);
  } else if (graph.D3DVertexType == kTopologyTriangleList) {
    // Triangle lists become sonogram cells or bars; other topologies get no sample vertices here.
    if (graph.GraphDataType == gdgdtSampleSonogram) {
      InitSamplesGeometrySonogramTriangles(Index, GraphIndex);
    } else {
      InitSamplesGeometryTriangles(Index, GraphIndex);
    }
  }
}

bool TGraphRenderLoop::InitSamplesGeometryLines(int Index, int GraphIndex) {
  if (!FDisplay.HasDevice()) return false;
  TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  TGraphDisplayGraphItem& graph = *item.GraphItems.GetItem(GraphIndex);
  // A graph without samples keeps whatever vertices it had.
  if (graph.SampleCount() <= 0) return false;
  geometry::TGraphVertices built;
  try {
    built = geometry::LineStrip(geometry::TSampleRecords(graph), FDisplay.MaximumVertexCount, graph.Color, AxisRangeOf(item));
  } catch (const std::bad_alloc&) {
    // Only allocation failures are caught; with SuppressErrors they just return false.
    if (FDisplay.SuppressErrors) return false;
    throw EGraphDisplayError("Error: Not enough memory to create vertex buffer for samples.");
  }
  // Only the whole-graph build may flush the samples.
  StoreSamples(graph, std::move(built), FDisplay.SamplesManagement == gdsmFlush);
  return true;
}

bool TGraphRenderLoop::InitSamplesGeometryLines(int Index, int GraphIndex, std::int64_t FirstSample, std::int64_t Count) {
  if (!FDisplay.HasDevice()) return false;
  TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  TGraphDisplayGraphItem& graph = *item.GraphItems.GetItem(GraphIndex);
  if (graph.SampleCount() <= 0) return false;
  geometry::TGraphVertices built;
  try {
    built = geometry::WindowLineStrip(geometry::TSampleRecords(graph), FirstSample, Count, FDisplay.MaximumVertexCount,
                                      graph.Color, AxisRangeOf(item));
  } catch (const std::bad_alloc&) {
    if (FDisplay.SuppressErrors) return false;
    throw EGraphDisplayError("Error: Not enough memory to create vertex buffer for samples.");
  }
  StoreSamples(graph, std::move(built), false);  // the next window needs the samples
  return true;
}

std::int64_t TGraphRenderLoop::InitSamplesGeometryTriangles(int Index, int GraphIndex) {
  if (!FDisplay.HasDevice()) return 0;
  TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  TGraphDisplayGraphItem& graph = *item.GraphItems.GetItem(GraphIndex);
  if (graph.SampleCount() <= 0) return 0;
  geometry::TGraphVertices built;
  try {
    built = geometry::BarTriangles(geometry::TSampleRecords(graph), FDisplay.MaximumVertexCount, graph.Color, graph.BottomColor,
                                   graph.ColorFrom, AxisRangeOf(item));
  } catch (const std::bad_alloc&) {
    if (FDisplay.SuppressErrors) return 0;
    // The message estimates the size: step = samples / budget, at least 1, then six vertices per
    // bar. Example: 300000 samples with a budget of 100000 gives step 3 and 100000 × 6 vertices.
    const double step = std::max(static_cast<double>(graph.SampleCount()) / static_cast<double>(FDisplay.MaximumVertexCount), 1.0);
    const double bytes = static_cast<double>(geometry::RoundHalfEven(graph.SampleCount() / step)) * 6 * sizeof(render::TDXVertex);
    throw EGraphDisplayError("Error: Not enough memory to create vertex buffer " + MemoryText(bytes) + " for samples.");
  }
  const auto count = static_cast<std::int64_t>(built.vertices.size());
  StoreSamples(graph, std::move(built), false);
  return count;
}

std::int64_t TGraphRenderLoop::InitSamplesGeometrySonogramTriangles(int Index, int GraphIndex) {
  if (!FDisplay.HasDevice()) return 0;
  TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  TGraphDisplayGraphItem& graph = *item.GraphItems.GetItem(GraphIndex);
  // A sonogram without rows builds nothing, which also keeps the size estimate below from dividing
  // by zero.
  if (graph.SampleCount() <= 0 || graph.SonogramRowCount == 0) return 0;
  geometry::TGraphVertices built;
  try {
    built = geometry::SonogramTriangles(geometry::TSampleRecords(graph), graph.SonogramRowCount, FDisplay.MaximumVertexCount,
                                        AxisRangeOf(item));
  } catch (const std::bad_alloc&) {
    if (FDisplay.SuppressErrors) return 0;
    const double cells = static_cast<double>(graph.SampleCount());
    // Example: 200000 cells, budget 100000, 100 rows: step = max(400000 / 100000, 1) = 4.
    const double step = std::max(2 * cells / static_cast<double>(FDisplay.MaximumVertexCount), 1.0);
    // Continuing the example: 100 rows × round(200000 / 100 / 4) = 500 cells per row, × 6 vertices
    // × sizeof(TDXVertex).
    const double bytes = graph.SonogramRowCount *
                         static_cast<double>(geometry::RoundHalfEven(cells / graph.SonogramRowCount / step)) * 6 *
                         sizeof(render::TDXVertex);
    throw EGraphDisplayError("Error: Not enough continuous memory to create vertex buffer " + MemoryText(bytes) +
                             " for samples.");
  }
  const auto count = static_cast<std::int64_t>(built.vertices.size());
  StoreSamples(graph, std::move(built), false);
  return count;
}

// --- overlay geometry -------------------------------------------------------------------------------

namespace {
// Stores `vertices` into `slot` under the display's lock; returns how many there are.
std::int64_t Store(TGraphDisplay3D& display, TGraphDisplayBufferPtr& slot, geometry::TVertexArray vertices) {
  // The count is read before the vertices are moved into the shared array.
  const auto count = static_cast<std::int64_t>(vertices.size());
  {
    // Only the assignment needs the lock; the vertices are built before Store is called.
    std::lock_guard lock(display.CriticalSection());
    slot = render::ShareVertices(std::move(vertices));
  }  // releasing it asks for a frame
  return count;
}
}  // namespace

std::int64_t TGraphRenderLoop::InitCoordGeometry(int Index) {
  if (!FDisplay.HasDevice() || !FDisplay.ValidIndex(Index)) return 0;
  TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  const TGraphDisplayItemAxis& axis = item.Axis;
  const std::int64_t count =
      Store(FDisplay, item.VertexBufferGridHorizontal,
            geometry::CoordGeometry(axis.AxisY.GridCount, axis.CenterLinePosition, axis.CenterLineColor, axis.AxisY.GridColor));
  // The count is written in a second lock hold after the array has been stored.
  std::lock_guard lock(FDisplay.FCriticalSection);
  item.VertexCountCoords = count;
  return count;
}

std::int64_t TGraphRenderLoop::InitGridVertical(int Index) {
  if (!FDisplay.HasDevice() || !FDisplay.ValidIndex(Index)) return 0;
  TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  const std::int64_t count =
      Store(FDisplay, item.VertexBufferGridVertical, geometry::GridVertical(item.Axis.AxisX.GridCount, item.Axis.AxisX.GridColor));
  std::lock_guard lock(FDisplay.FCriticalSection);
  item.VertexCountGridVertical = count;
  return count;
}

std::int64_t TGraphRenderLoop::InitMarkersGeometry(int Index, std::int64_t ActiveMarker) {
  if (!FDisplay.HasDevice() || !FDisplay.ValidIndex(Index)) return 0;
  TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  if (item.Markers.Count() == 0) return 0;
  std::vector<geometry::TMarkerMark> marks;
  for (int m = 0; m < item.Markers.Count(); ++m) marks.push_back({item.Markers[m]->Position, item.Markers[m]->Color});
  // Sonogram rows come from the first graph only, and are 0 for an item without graphs.
  const std::uint32_t rows = item.GraphItems.Count() > 0 ? item.GraphItems[0]->SonogramRowCount : 0;
  // The marker half-height depends on the item's vertex count and on whether it is a mono
  // sonogram.
  const double half = geometry::OverlayHalf(item.MaximumVertexCount(), item.DisplayType == gdtSonogramMono, rows, true);
  return Store(FDisplay, item.VertexBufferMarkers, geometry::MarkersGeometry(marks, item.Length(), half, ActiveMarker));
}

std::int64_t TGraphRenderLoop::InitCursorGeometry(int Index, double X) {
  if (!FDisplay.HasDevice() || !FDisplay.ValidIndex(Index)) return 0;
  TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  // X is used as given; InitD3D passes 0.
  return Store(FDisplay, item.VertexBufferCursor, geometry::CursorGeometry(X, FDisplay.SolidCursor, FDisplay.CursorColor));
}

bool TGraphRenderLoop::InitSelectionGeometry(int Index, float StartX, float EndX) {
  if (!FDisplay.HasDevice() || !FDisplay.ValidIndex(Index)) return false;
  TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  // This overload takes the band's X edges as they are, without windowing or snapping.
  Store(FDisplay, item.VertexBufferSelection,
        geometry::SelectionGeometry(StartX, EndX, item.MaximumAmplitude() * kSelectionBandHeight, item.SelectionColor,
                                    item.SelectionLineColor));
  return true;
}

bool TGraphRenderLoop::InitSelectionGeometry(int Index, double SelectionStart, double SelectionEnd) {
  if (!FDisplay.HasDevice() || !FDisplay.ValidIndex(Index)) return false;
  TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  // The first graph's sample count drives the conversion, so an item without graphs gets no band.
  if (item.GraphItems.Count() == 0) return false;
  const std::int64_t n = item.GraphItems[0]->SampleCount();
  // The window comes from the item's own position and zoom, not from the view shown by a running
  // view animation.
  const geometry::TSampleWindow window = geometry::ViewWindow(n, item.Position(), item.Length(), item.Zoom());
  const double snap = item.SelectionSnapDisplayValue;
  // Each selection edge is mapped into window coordinates with the same budget and the item's snap
  // setting.
  const double start = geometry::WindowEdge(SelectionStart, n, item.Length(), window, FDisplay.MaximumVertexCount, snap);
  const double end = geometry::WindowEdge(SelectionEnd, n, item.Length(), window, FDisplay.MaximumVertexCount, snap);
  Store(FDisplay, item.VertexBufferSelection,
        geometry::SelectionGeometry(static_cast<float>(start), static_cast<float>(end),
                                    item.MaximumAmplitude() * kSelectionBandHeight, item.SelectionColor,
                                    item.SelectionLineColor));
  return true;
}

bool TGraphRenderLoop::InitSelectionGeometryForItem(int Index, TGraphDisplayGraphItem& GraphItem, float StartX, float EndX) {
  if (!FDisplay.HasDevice() || !FDisplay.ValidIndex(Index)) return false;
  const TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  // A graph item's band is 1.0 high, not scaled by the item's amplitude.
  Store(FDisplay, GraphItem.VertexBufferSelection,
        geometry::SelectionGeometry(StartX, EndX, 1.0, item.SelectionColor, item.SelectionLineColor));
  return true;
}

bool TGraphRenderLoop::InitSelectionGeometryForItem(int Index, TGraphDisplayGraphItem& GraphItem, double SelectionStart,
                                                   double SelectionEnd) {
  if (!FDisplay.HasDevice() || !FDisplay.ValidIndex(Index)) return false;
  const TGraphDisplayItem& item = *FDisplay.Items.GetItem(Index);
  // Uses the graph item's own sample count rather than the first graph's.
  const std::int64_t n = GraphItem.SampleCount();
  const geometry::TSampleWindow window = geometry::ViewWindow(n, item.Position(), item.Length(), item.Zoom());
  const double snap = item.SelectionSnapDisplayValue;
  const double start = geometry::WindowEdge(SelectionStart, n, item.Length(), window, FDisplay.MaximumVertexCount, snap);
  const double end = geometry::WindowEdge(SelectionEnd, n, item.Length(), window, FDisplay.MaximumVertexCount, snap);
  // Same band as the float overload, from the converted edges.
  Store(FDisplay, GraphItem.VertexBufferSelection,
        geometry::SelectionGeometry(static_cast<float>(start), static_cast<float>(end), 1.0, item.SelectionColor,
                                    item.SelectionLineColor));
  return true;
}

}  // namespace zentova::graph
