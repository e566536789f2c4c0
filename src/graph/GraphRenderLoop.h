#pragma once
// TGraphRenderLoop: the display's render loop: the render thread and its pacing, the frames
// (what a frame shows copied under the display's lock, drawn without it), and the vertex arrays
// of the graphs and overlays that frames draw. It draws when something seen changed (the display
// tells it: Request), not in a loop.
//
// Thread rules: the render thread (StartThread .. EndRenderThread, interface thread) owns the GPU
// device and makes every GPU call. Request and Render may be called on any thread; the vertex
// builders run on the interface thread (Initialize) or on the render thread (per-frame windows)
// and take the display's lock only to store what they built. FollowPlayback and the frame capture
// run on the render thread with the lock held.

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

#include "graph/GraphDisplayRenderer.h"
#include "graph/GraphFrame.h"
#include "graph/GraphGeometry.h"
#include "graph/GraphItems.h"
#include "graph/GraphMath.h"
#include "graph/render/FailureLog.h"

namespace zentova::graph {

class TGraphDisplay3D;
class TGraphRenderLoop;

// The render thread. It holds the renderer's device for its whole life: it starts the device
// (the constructor waits for that and throws what starting threw), draws a frame whenever
// something seen may have changed while drawing is on (never sooner than SleepBetweenFrames
// after the last one; while nothing changes it sleeps until told), and releases the device when
// it ends.
class TGraphDisplay3DRenderThread {
 public:
  TGraphDisplay3DRenderThread(TGraphRenderLoop& loop, TGraphDisplayRenderer& renderer, bool drawing);
  // Asks the thread to end and waits until its current frame is done and the device is gone.
  ~TGraphDisplay3DRenderThread();
  TGraphDisplay3DRenderThread(const TGraphDisplay3DRenderThread&) = delete;
  TGraphDisplay3DRenderThread& operator=(const TGraphDisplay3DRenderThread&) = delete;

  // A frame may be due; `force`: draw one even when nothing changed. Any thread.
  void Request(bool force);
  // Drawing on or off; off returns once the frame being drawn is done. Not on this thread.
  void SetDrawing(bool on);
  // Draws one frame now (drawing on or off) and returns once it is done. Not on this thread.
  void DrawOne();
  bool IsCurrent() const { return std::this_thread::get_id() == FThread.get_id(); }

 private:
  void Run(std::stop_token stop, std::promise<void>& started);

  TGraphRenderLoop& FDisplay;
  TGraphDisplayRenderer& FRenderer;
  std::mutex FMutex;
  std::condition_variable_any FWake;
  bool FDrawing;
  bool FRequested = true;
  bool FForced = true;
  std::uint64_t FOrdered = 0;  // frames asked for by DrawOne
  std::uint64_t FServed = 0;
  bool FInFrame = false;
  std::jthread FThread;  // last: it starts once everything above is ready
};

class TGraphRenderLoop {
 public:
  explicit TGraphRenderLoop(TGraphDisplay3D& display);
  // Ends the render thread.
  ~TGraphRenderLoop();
  TGraphRenderLoop(const TGraphRenderLoop&) = delete;
  TGraphRenderLoop& operator=(const TGraphRenderLoop&) = delete;

  // ---- the thread --------------------------------------------------------------------------
  // Starts the render thread with `renderer`'s device; throws what starting the device threw.
  void StartThread(TGraphDisplayRenderer& renderer);
  bool HasThread() const { return FRenderThread != nullptr; }
  // Ends the thread (which releases the device) and detaches the renderer's surface.
  void EndRenderThread();
  // Drawing on or off (StartRendering, StopRendering); off returns once the frame being drawn
  // is done.
  void SetDrawing(bool on);
  bool Drawing() const { return FRenderingEnabled.load(); }
  // A frame may be due; `force`: draw one even when nothing changed. Any thread.
  void Request(bool force);
  void ForceFrame();
  // One frame now: on the render thread it is drawn there; from another thread it is handed to
  // the render thread, and Render returns once it has been drawn.
  void Render();

  // ---- what frames show --------------------------------------------------------------------
  void SetSurfaceSize(int width, int height) {
    FSurfaceWidth = width;
    FSurfaceHeight = height;
  }
  void SetBackground(std::uint32_t color) { FBackgroundValue = color; }
  // Following playback (render thread, lock held): while SampleScroll is set and the host
  // plays, centres the view on the playback position when more than half a view is left after
  // it, and posts the new scroll position to the interface thread. True when it moved.
  bool FollowPlayback(TGraphDisplayItem& Item);
  // Frames drawn since the display was made, and frames per second of the last second.
  std::uint64_t FramesDrawn() const { return FFramesDrawn.load(); }
  std::uint32_t FPS() const { return FFPS.load(); }
  // Where failing frames and draws are reported (each kind once, on standard error; the first
  // GPU failure of each kind also to the host).
  render::TFailureLog& Failures() { return FFailures; }

  // ---- vertices of the graphs ----------------------------------------------------------------
  // Each returns false (or 0) without a device or without samples. Allocation failures throw
  // EGraphDisplayError with the message unless SuppressErrors is set.
  bool InitializeGeometries(int Index);  // every graph of item Index
  void CreateVertexesFromSamples(int Index, int GraphIndex);
  bool InitSamplesGeometryLines(int Index, int GraphIndex);  // whole graph
  bool InitSamplesGeometryLines(int Index, int GraphIndex, std::int64_t FirstSample, std::int64_t Count);  // window
  std::int64_t InitSamplesGeometryTriangles(int Index, int GraphIndex);  // bars; vertex count
  std::int64_t InitSamplesGeometrySonogramTriangles(int Index, int GraphIndex);

  // ---- overlay geometry of an item (its vertex arrays; frames build theirs the same way) ----
  std::int64_t InitCoordGeometry(int Index);
  std::int64_t InitGridVertical(int Index);
  std::int64_t InitMarkersGeometry(int Index, std::int64_t ActiveMarker);
  std::int64_t InitCursorGeometry(int Index, double X);
  // The selection band of the item or of a graph item (false without a device).
  bool InitSelectionGeometry(int Index, float StartX, float EndX);
  bool InitSelectionGeometry(int Index, double SelectionStart, double SelectionEnd);
  bool InitSelectionGeometryForItem(int Index, TGraphDisplayGraphItem& GraphItem, float StartX, float EndX);
  bool InitSelectionGeometryForItem(int Index, TGraphDisplayGraphItem& GraphItem, double SelectionStart,
                                    double SelectionEnd);

 private:
  friend class TGraphDisplay3DRenderThread;
  struct TRenderOutcome {
    bool drawn = false;
    bool animating = false;  // the picture changes by itself (animations, playback)
    int gap = 10;            // SleepBetweenFrames as the frame found it
  };
  // One frame on the drawing thread: copies the state under the lock, draws it without.
  TRenderOutcome RenderFrame(bool force);
  // Under the lock: follows playback, rebuilds per-frame windows, advances the startup
  // animation and copies what the frame shows. Returns whether the picture animates.
  bool CaptureFrameState(TGraphDisplayItem* Item, TFrameState& State);
  TFrameHooks FrameHooks(TGraphDisplayItem* Item);
  void StoreSamples(TGraphDisplayGraphItem& Graph, geometry::TGraphVertices Built, bool Flush);
  void UpdateFps(std::uint32_t Value) { FFPS = Value; }

  TGraphDisplay3D& FDisplay;
  std::unique_ptr<TGraphDisplay3DRenderThread> FRenderThread;
  // The same thread for callers on any thread: set once it runs, cleared before it ends.
  std::atomic<TGraphDisplay3DRenderThread*> FLiveRenderThread{nullptr};
  std::atomic<bool> FRenderingEnabled{false};
  render::TFailureLog FFailures;
  std::atomic<int> FSurfaceWidth{0};
  std::atomic<int> FSurfaceHeight{0};
  std::atomic<std::uint32_t> FBackgroundValue{0};  // the colour of frames without an item
  std::atomic<std::uint64_t> FFramesDrawn{0};
  std::optional<TFrameState> FLastFrameState;  // drawing thread only
  std::optional<math::TView> FWindowView;      // drawing thread only: the view of the per-frame windows
  std::atomic<std::uint32_t> FFPS{0};
};

}  // namespace zentova::graph
