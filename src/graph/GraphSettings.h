#pragma once
// The display's settings as one value (TGraphDisplaySettings), the store that keeps it under the
// display's lock and tells the display of every change (so that the render thread draws it), and
// the properties that give each setting its published name on the display
// (`display->ShowCursor = true`, `if (display->Animate) ...`).
//
// Thread rules: the store may be read and written on any thread; a write takes the display's
// lock and then tells the display (outside the lock).

#include <cstdint>
#include <functional>
#include <mutex>

#include "graph/GraphTypes.h"
#include "graph/render/Frame.h"

namespace zentova::graph {

struct TGraphDisplaySettings {
  std::int64_t MaximumVertexCount = 500000;  // vertex budget per graph
  bool Animate = true;                       // master switch of all animations
  TGraphDisplayAnimations Animations = TGraphDisplayAnimations::All();
  int AnimationDuration = 500;  // ms
  // The shortest gap between two frames (ms). Frames are drawn when something seen changed.
  int SleepBetweenFrames = 10;
  bool AutoReInit = true;     // kept for hosts: the surface follows every resize by itself
  bool ShowMarkers = true;    // draw markers and hit-test them under the mouse
  bool ShowSelection = true;
  bool ShowCursor = false;    // the playback cursor
  bool SolidCursor = true;
  std::uint32_t CursorColor = 0xFFFFFFFF;  // 0xAARRGGBB
  bool AllowSelect = true;                 // copied into each new graph item's AllowSelection
  bool AllowQuickPlay = true;              // middle button and space key play or pause
  bool AllowWheelZoom = true;
  bool AllowAmplitudeChangeWithKey = false;  // keypad plus/minus change SampleAmplitude by 0.2
  bool CaptureMouseOnHover = true;           // hovering the view focuses the Windows-style bar
  bool SampleScroll = false;                 // follow the playback position while playing
  TGraphDisplaySamplesManagement SamplesManagement = gdsmKeep;
  TGraphDisplaySamplesVertexBufferUsageType SamplesVertexBufferUsageType = gdsvbutStatic;
  std::uint32_t Antialiasing = 4;  // samples per pixel of the surface (read when it is made)
  double CameraDistanceOffset = 0;
  bool ShowControls = false;  // the control panel above the view
  bool SuppressErrors = false;  // GPU failures are neither raised nor reported to the host
  // A line strip with many more vertices in view than pixel columns is drawn as one vertical
  // min-max span per column (the same pixels, a fraction of the work), any other as the part
  // of it in view. The other two ways are there to compare with.
  render::TStripDrawing StripDrawing = render::TStripDrawing::Columns;
  bool Cancel = false;  // kept for the host
};

class TGraphDisplaySettingsStore {
 public:
  TGraphDisplaySettingsStore(std::recursive_mutex& lock, std::function<void()> changed)
      : FLock(lock), FChanged(std::move(changed)) {}
  TGraphDisplaySettingsStore(const TGraphDisplaySettingsStore&) = delete;
  TGraphDisplaySettingsStore& operator=(const TGraphDisplaySettingsStore&) = delete;

  TGraphDisplaySettings Get() const {
    std::lock_guard lock(FLock);
    return FValue;
  }
  void Set(const TGraphDisplaySettings& value) {
    {
      std::lock_guard lock(FLock);
      FValue = value;
    }
    FChanged();
  }
  template <class T>
  T Read(T TGraphDisplaySettings::*field) const {
    std::lock_guard lock(FLock);
    return FValue.*field;
  }
  template <class T>
  void Write(T TGraphDisplaySettings::*field, const T& value) {
    {
      std::lock_guard lock(FLock);
      FValue.*field = value;
    }
    FChanged();
  }

 private:
  std::recursive_mutex& FLock;
  std::function<void()> FChanged;
  TGraphDisplaySettings FValue;
};

// One setting under its published name: reads and assignments go through the store.
template <class T, T TGraphDisplaySettings::*Field>
class TGraphDisplaySetting {
 public:
  explicit TGraphDisplaySetting(TGraphDisplaySettingsStore& store) : FStore(store) {}
  TGraphDisplaySetting(const TGraphDisplaySetting&) = delete;
  TGraphDisplaySetting& operator=(const TGraphDisplaySetting& other) { return *this = T(other); }
  TGraphDisplaySetting& operator=(const T& value) {
    FStore.Write(Field, value);
    return *this;
  }
  operator T() const { return FStore.Read(Field); }
  T Get() const { return FStore.Read(Field); }
  friend bool operator==(const TGraphDisplaySetting& a, const T& b) { return a.Get() == b; }

 protected:
  TGraphDisplaySettingsStore& FStore;
};

// The animation set, with the set's own operations.
class TGraphDisplayAnimationsSetting
    : public TGraphDisplaySetting<TGraphDisplayAnimations, &TGraphDisplaySettings::Animations> {
 public:
  using TGraphDisplaySetting::TGraphDisplaySetting;
  using TGraphDisplaySetting::operator=;
  bool Contains(TGraphDisplayAnimation member) const { return Get().Contains(member); }
  void Include(TGraphDisplayAnimation member) {
    TGraphDisplayAnimations set = Get();
    set.Include(member);
    *this = set;
  }
  void Exclude(TGraphDisplayAnimation member) {
    TGraphDisplayAnimations set = Get();
    set.Exclude(member);
    *this = set;
  }
};

}  // namespace zentova::graph
