#pragma once
// TGraphDisplayRenderer: what the graph display needs of its GPU side.
//
// The display keeps the object model, the view, the interaction and the chrome; drawing is
// done by a renderer object it owns (TGraphDisplay3D::SetRenderer). Without a renderer, or
// while the renderer has no device, the display draws nothing, keeps the sample panel hidden,
// ignores mouse movement in its interaction core (the host's mouse events still fire) and the
// geometry builders below are not called.
//
// Thread rules: HasDevice may be called from either thread. Initialize, ReInitialize and Free
// run on the interface thread with the display's lock held. RenderFrame runs on the render
// thread with the display's lock held for the whole frame. The selection geometry builders run
// on the interface thread after mouse edits and from inside RenderFrame (the lock is
// recursive); they take the display's lock around their buffer exchange.

#include <cstdint>

namespace zentova::graph {

class TGraphDisplay3D;
class TGraphDisplayGraphItem;

class TGraphDisplayRenderer {
 public:
  virtual ~TGraphDisplayRenderer() = default;

  // True while the GPU device exists.
  virtual bool HasDevice() const = 0;

  // Creates the device and every buffer of item Index; true when the renderer is usable.
  virtual bool Initialize(int Index) = 0;
  // Releases and re-creates the device and the geometry of item Index (a resize).
  virtual void ReInitialize(int Index) = 0;
  // Releases every GPU object.
  virtual void Free() = 0;

  // One frame of item Index after the display has followed the playback position: per-frame
  // sample windows, selection, markers, cursor, drawing and presentation.
  virtual void RenderFrame(int Index) = 0;

  // Selection band of item Index. Whole-graph form: edges in half-vertex units.
  virtual bool InitSelectionGeometry(int Index, float StartX, float EndX) = 0;
  // Window form (graph 0 drawn from per-frame windows): edges in position units.
  virtual bool InitSelectionGeometry(int Index, double SelectionStart, double SelectionEnd) = 0;
  // Selection band of one graph item (per-graph selections), whole-graph form.
  virtual bool InitSelectionGeometryForItem(int Index, TGraphDisplayGraphItem& GraphItem, float StartX, float EndX) = 0;
  // ... and window form.
  virtual bool InitSelectionGeometryForItem(int Index, TGraphDisplayGraphItem& GraphItem, double SelectionStart,
                                            double SelectionEnd) = 0;
};

}  // namespace zentova::graph
