#pragma once
// TDirwellDialog: the open, save and folder dialog of the program. When the optional dialog
// plug-in "libDirwell.so" is present, the dialog is the plug-in's (it gets a parameter record
// and reports back through a hook procedure, see DirwellTypes.h); without it, Qt's own file
// and folder dialogs stand in, and the last folder and filter index are remembered per
// dialog GUID in "<data folder>/Vantrel/Dirwell/App settings/<GUID>.ini".

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/DirwellTypes.h"

class QWidget;

namespace zentova::dialogs {

enum TDWDialogType : std::uint8_t { dwdtOpenDialog = 0, dwdtSaveDialog = 1, dwdtFolderDialog = 2 };

enum TDWStyle : int {
  dwsWindows = 0, dwsAmakrits, dwsAmethystKamri, dwsAquaGraphite, dwsAquaLightSlate, dwsAuric, dwsCarbon,
  dwsCharcoalDarkSlate, dwsCobaltXEMedia, dwsCyanDusk, dwsCyanNight, dwsEmeraldLightSlate, dwsGlossy,
  dwsGoldenGraphite, dwsIcebergClassico, dwsLavenderClassico, dwsLight, dwsLuna, dwsMetropolisUIBlack,
  dwsMetropolisUIBlue, dwsMetropolisUIDark, dwsMetropolisUIGreen, dwsObsidian, dwsRubyGraphite,
  dwsSapphireKamri, dwsSilver, dwsSlateClassico, dwsSmokeyQuartzKamri, dwsTabletDark, dwsTurquoiseGray,
};
inline constexpr int kDWStyleCount = 30;
// The style's display text ("Windows", "Amakrits", ..., "Turquoise Gray").
const char* DWStyleText(TDWStyle style);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional) to its binary form.
std::optional<TGUID> ParseGUID(const std::string& text);

// The DPI handed to the plug-in dialogs; 0 while the user interface is unscaled.
extern int DialogScalingDPI;

// The plug-in, loaded with dlopen from the first candidate that loads and exports all five
// functions; released by the destructor.
class DirwellLibrary {
 public:
  explicit DirwellLibrary(const std::vector<std::string>& candidates);
  ~DirwellLibrary();
  DirwellLibrary(const DirwellLibrary&) = delete;
  DirwellLibrary& operator=(const DirwellLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  const std::string& LoadedFrom() const { return loadedFrom_; }

  TDirwellDialogFunction OpenDialog = nullptr;
  TDirwellDialogFunction SaveDialog = nullptr;
  TDirwellDialogFunction FolderDialog = nullptr;
  TDirwellSettingsWindowFunction SettingsWindow = nullptr;
  TDirwellFreeDialogResultsFunction FreeDialogResults = nullptr;

  // "<folder>/libDirwell.so", then "libDirwell.so" on the library path.
  static std::vector<std::string> DefaultCandidates(const std::filesystem::path& executableFolder);

 private:
  void* handle_ = nullptr;
  std::string loadedFrom_;
};

// The program's one plug-in instance, loaded at start-up (absent until then).
void LoadProcessDirwellLibrary(const std::filesystem::path& executableFolder);
void FreeProcessDirwellLibrary();
const DirwellLibrary* ProcessDirwellLibrary();

struct TDirwellLastSettings {
  std::string Folder;
  int FilterIndex = 0;
};
std::filesystem::path DirwellSettingsFile(const std::string& dialogGUID);
TDirwellLastSettings ReadDirwellLastSettings(const std::string& dialogGUID);
bool WriteDirwellLastSettings(const std::string& dialogGUID, const TDirwellLastSettings& settings);

// A VCL-style filter "Text|*.a;*.b|Other|*.c" as Qt name filters ("Text (*.a *.b)", ...).
// The text keeps its words; a pattern list in brackets at its end is replaced by the
// patterns that really apply.
QStringList QtNameFilters(const QString& vclFilter);

// What the stand-in dialog is asked and what it answers; tests replace the dialog itself.
struct FallbackRequest {
  TDWDialogType DialogType = dwdtFolderDialog;
  QString Title, InitialDir, FileName, DefaultExt;
  QStringList NameFilters;
  int FilterIndex = 0;          // 0-based into NameFilters
  bool MultipleFiles = false;
};
struct FallbackAnswer {
  bool Confirmed = false;
  QStringList Files;            // a folder for the folder dialog
  int FilterIndex = 0;
};
using FallbackDialogFunction = std::function<FallbackAnswer(QWidget* parent, const FallbackRequest&)>;
// The stand-in in use (Qt's dialogs unless replaced).
FallbackDialogFunction& FallbackDialog();
FallbackAnswer QtFallbackDialog(QWidget* parent, const FallbackRequest& request);

class TDirwellDialog {
 public:
  TDWDialogType DialogType = dwdtOpenDialog;
  QString FileName, DefaultExt, Filter, InitialDir, Title;
  int FilterIndex = 0;
  std::uint32_t Options = 0;
  std::uint16_t OptionsEx = 0;
  int MaxFiles = 1;
  TDWStyle Style = dwsWindows;
  std::string DialogGUID;
  int UIDPIScaling = 0;
  QWidget* Parent = nullptr;
  // The plug-in to use; null means absent. The process-wide one unless set otherwise.
  const DirwellLibrary* Library = ProcessDirwellLibrary();

  std::function<void(TDirwellDialog&, const QString& fileName, void* itemID)> OnSelectFileName;
  std::function<void(TDirwellDialog&)> OnSelectFileNames;

  // After Execute: the chosen files, and the plug-in dialog's window handle (message 2054).
  QStringList Files;
  std::uintptr_t DialogWindow = 0;

  // Shows the dialog; true when the user confirmed. Without the plug-in, a failure of Qt's
  // dialog, of remembering the folder or of OnSelectFileNames ends it as cancelled (false),
  // written to standard error.
  bool Execute();

 private:
  static std::int32_t HookProc(std::uint32_t message, void* data, TOpenDialogParams* params);
  bool ExecuteFallback();

  TOpenDialogResults results_{};
  TDirwellAppearance* appearance_ = nullptr;
};

}  // namespace zentova::dialogs
