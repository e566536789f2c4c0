/*
 * Loads an optional file-dialog plug-in at run time and runs its open, save and folder dialogs,
 * falling back on a Qt QFileDialog when no usable plug-in is loaded. LoadProcessDirwellLibrary
 * keeps at most one library for the whole process, and a dialog reaches it through its Library
 * member. Execute hands the plug-in a parameter record that points at UTF-16 copies of the
 * dialog's texts. The plug-in then answers through HookProc with the results, the window and the
 * closing. The fallback path converts the Filter text for Qt and reads and writes the last folder
 * and filter index in an INI file named after the dialog's GUID.
 */
#include "dialogs/DirwellDialog.h"

#include <dlfcn.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>

#include "dialogs/IniFile.h"
#include "dialogs/SafeFile.h"

namespace zentova::dialogs {

// Execute uses this when a dialog's own UIDPIScaling is 0; when both are 0, no scaling parameter
// is passed.
int DialogScalingDPI = 0;

namespace {

// Indexed by the TDWStyle value, so the order must follow the enum; a list longer than
// kDWStyleCount does not compile.
constexpr std::array<const char*, kDWStyleCount> kStyleTexts = {
    "Windows", "Amakrits", "Amethyst Kamri", "Aqua Graphite", "Aqua Light Slate", "Auric", "Carbon",
    "Charcoal Dark Slate", "Cobalt XEMedia", "Cyan Dusk", "Cyan Night", "Emerald Light Slate", "Glossy",
    "Golden Graphite", "Iceberg Classico", "Lavender Classico", "Light", "Luna", "Metropolis UI Black",
    "Metropolis UI Blue", "Metropolis UI Dark", "Metropolis UI Green", "Obsidian", "Ruby Graphite",
    "Sapphire Kamri", "Silver", "Slate Classico", "Smokey Quartz Kamri", "TabletDark", "Turquoise Gray",
};

// Owns the process's library; as a static it is destroyed at exit, which unloads a library still
// held then.
std::unique_ptr<DirwellLibrary>& ProcessLibrarySlot() {
  static std::unique_ptr<DirwellLibrary> library;
  return library;
}

template <typename T>
bool ParseHex(std::string_view text, T& value) {
  // Succeeds only if the whole text is hex that fits T; for a one-byte T, "1A" gives 26, while
  // "1G" and "100" fail.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && ptr == text.data() + text.size();
}

std::u16string ToU16(const QString& text) { return text.toStdU16String(); }

// Reads the zero-terminated texts of a list ended by an empty text.
QStringList SplitFileNames(const char16_t* names) {
  QStringList list;
  if (!names) return list;
  while (*names) {
    const QString name = QString::fromUtf16(names);
    list << name;
    // Steps past the name and its terminator; size() counts UTF-16 code units, the same units the
    // pointer moves by.
    names += name.size() + 1;
  }
  return list;
}

}  // namespace

const char* DWStyleText(TDWStyle style) {
  const int index = static_cast<int>(style);
  return index >= 0 && index < kDWStyleCount ? kStyleTexts[static_cast<std::size_t>(index)] : "";
}

std::optional<TGUID> ParseGUID(const std::string& text) {
  std::string_view t = text;
  // Braces are optional: the 38-character form loses them, and what remains must be the
  // 36-character 8-4-4-4-12 form with its hyphens at 8, 13, 18 and 23.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
  TGUID guid;
  if (!ParseHex(t.substr(0, 8), guid.D1) || !ParseHex(t.substr(9, 4), guid.D2) || !ParseHex(t.substr(14, 4), guid.D3))
    return std::nullopt;
  // The last two groups, 4 and 12 digits, make the eight bytes of D4, read two digits at a time.
  const std::string d4 = std::string(t.substr(19, 4)) + std::string(t.substr(24, 12));
  for (std::size_t i = 0; i < 8; ++i)
    if (!ParseHex(std::string_view(d4).substr(i * 2, 2), guid.D4[i])) return std::nullopt;
  return guid;
}

// ---- the plug-in ----

DirwellLibrary::DirwellLibrary(const std::vector<std::string>& candidates) {
  // Candidates are tried in order; the first that opens and exports all five functions is kept and
  // the rest are not tried.
  for (const std::string& candidate : candidates) {
    // RTLD_NOW resolves every symbol when the library opens, so a library with unresolved symbols
    // fails here rather than in a later call.
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) continue;
    auto find = [handle](const char* name) { return ::dlsym(handle, name); };
    OpenDialog = reinterpret_cast<TDirwellDialogFunction>(find("Dirwell_OpenDialog"));
    SaveDialog = reinterpret_cast<TDirwellDialogFunction>(find("Dirwell_SaveDialog"));
    FolderDialog = reinterpret_cast<TDirwellDialogFunction>(find("Dirwell_FolderDialog"));
    SettingsWindow = reinterpret_cast<TDirwellSettingsWindowFunction>(find("Dirwell_SettingsWindow"));
    FreeDialogResults = reinterpret_cast<TDirwellFreeDialogResultsFunction>(find("Dirwell_FreeDialogResults"));
    if (OpenDialog && SaveDialog && FolderDialog && SettingsWindow && FreeDialogResults) {
      handle_ = handle;
      loadedFrom_ = candidate;
      return;
    }
    // Not the plug-in we know: it counts as absent.
    ::dlclose(handle);
    // Reset so that no pointer is left pointing into the library just closed.
    OpenDialog = SaveDialog = FolderDialog = nullptr;
    SettingsWindow = nullptr;
    FreeDialogResults = nullptr;
  }
}

DirwellLibrary::~DirwellLibrary() {
  if (handle_) ::dlclose(handle_);
}

std::vector<std::string> DirwellLibrary::DefaultCandidates(const std::filesystem::path& executableFolder) {
  // The copy beside the executable comes first; the bare name is then looked up by dlopen's usual
  // search.
  return {(executableFolder / "libDirwell.so").string(), "libDirwell.so"};
}

void LoadProcessDirwellLibrary(const std::filesystem::path& executableFolder) {
  auto library = std::make_unique<DirwellLibrary>(DirwellLibrary::DefaultCandidates(executableFolder));
  // A library that found no usable candidate is dropped, so ProcessDirwellLibrary returns null.
  ProcessLibrarySlot() = library->Loaded() ? std::move(library) : nullptr;
}

void FreeProcessDirwellLibrary() { ProcessLibrarySlot().reset(); }

const DirwellLibrary* ProcessDirwellLibrary() { return ProcessLibrarySlot().get(); }

// ---- remembered settings ----

std::filesystem::path DirwellSettingsFile(const std::string& dialogGUID) {
  return UserDataFolder() / "Vantrel" / "Dirwell" / "App settings" / (dialogGUID + ".ini");
}

TDirwellLastSettings ReadDirwellLastSettings(const std::string& dialogGUID) {
  IniFile ini(DirwellSettingsFile(dialogGUID));
  return {ini.ReadString("", "Folder", ""), ini.ReadInteger("", "Filter index", 0)};
}

bool WriteDirwellLastSettings(const std::string& dialogGUID, const TDirwellLastSettings& settings) {
  IniFile ini(DirwellSettingsFile(dialogGUID));
  ini.WriteString("", "Folder", settings.Folder);
  ini.WriteInteger("", "Filter index", settings.FilterIndex);
  // Returns whether the INI file could be written.
  return ini.UpdateFile();
}

// ---- the stand-in dialogs ----

QStringList QtNameFilters(const QString& vclFilter) {
  // Pairs of "description|patterns" become Qt filters. For example, "Audio (*.m4a)|*.m4a;*.mp4"
  // gives "Audio (*.m4a *.mp4)": the description's trailing parentheses are removed, and the
  // patterns, split on semicolons, commas or spaces, are joined with spaces. An odd last part is
  // ignored.
  QStringList filters;
  const QStringList parts = vclFilter.split(QLatin1Char('|'));
  static const QRegularExpression trailingPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString text = parts[i];
    text.remove(trailingPatterns);
    QStringList patterns = parts[i + 1].split(QRegularExpression(QStringLiteral("[;,\\s]+")), Qt::SkipEmptyParts);
    filters << QStringLiteral("%1 (%2)").arg(text.trimmed(), patterns.join(QLatin1Char(' ')));
  }
  return filters;
}

FallbackAnswer QtFallbackDialog(QWidget* parent, const FallbackRequest& request) {
  FallbackAnswer answer;
  QFileDialog dialog(parent, request.Title);
  // Setting this option to false lets Qt use the platform's dialog where it can.
  dialog.setOption(QFileDialog::DontUseNativeDialog, false);
  if (request.DialogType == dwdtFolderDialog) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    dialog.setFileMode(request.DialogType == dwdtSaveDialog ? QFileDialog::AnyFile
                       : request.MultipleFiles             ? QFileDialog::ExistingFiles
                                                           : QFileDialog::ExistingFile);
    dialog.setAcceptMode(request.DialogType == dwdtSaveDialog ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (!request.InitialDir.isEmpty()) dialog.setDirectory(request.InitialDir);
    if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
    if (!request.DefaultExt.isEmpty()) dialog.setDefaultSuffix(request.DefaultExt);
    if (!request.NameFilters.isEmpty()) {
      dialog.setNameFilters(request.NameFilters);
      // FilterIndex counts from 1; a value outside the list keeps Qt's default filter.
      const int index = request.FilterIndex - 1;
      if (index >= 0 && index < request.NameFilters.size()) dialog.selectNameFilter(request.NameFilters[index]);
    }
  }
  dialog.setWindowModality(Qt::ApplicationModal);
  if (dialog.exec() != QDialog::Accepted) return answer;
  answer.Files = dialog.selectedFiles();
  // An accepted dialog with no selection counts as cancelled.
  answer.Confirmed = !answer.Files.isEmpty();
  // indexOf gives -1 when the chosen filter is not in the list, so the index comes back as 0.
  answer.FilterIndex = static_cast<int>(request.NameFilters.indexOf(dialog.selectedNameFilter())) + 1;
  return answer;
}

FallbackDialogFunction& FallbackDialog() {
  static FallbackDialogFunction function = QtFallbackDialog;
  return function;
}

// ---- the dialog ----

bool TDirwellDialog::Execute() {
  // Cleared first so nothing from an earlier run is left; Files is filled again only by HookProc
  // during this call.
  results_ = TOpenDialogResults{};
  Files.clear();
  DialogWindow = 0;
  if (!Library || !Library->Loaded()) return ExecuteFallback();

  // These strings and themeName must outlive the plug-in call, since params holds only pointers
  // into them.
  const std::u16string defaultExt = ToU16(DefaultExt), fileName = ToU16(FileName), filter = ToU16(Filter),
                       initialDir = ToU16(InitialDir), title = ToU16(Title);
  const int dpi = UIDPIScaling != 0 ? UIDPIScaling : DialogScalingDPI;
  const std::u16string additional = dpi != 0 ? u"UIDPIScaling=" + ToU16(QString::number(dpi)) : std::u16string();
  std::u16string themeName;
  std::unique_ptr<TDirwellAppearance> appearance;
  if (Style != dwsWindows) {
    themeName = ToU16(QString::fromLatin1(DWStyleText(Style)));
    appearance = std::make_unique<TDirwellAppearance>(TDirwellAppearance{themeName.c_str()});
  }
  // Kept so HookProc can let go of the record at closing; the object itself is freed when Execute
  // returns.
  appearance_ = appearance.get();

  TOpenDialogParams params{};
  params.DefaultExt = defaultExt.c_str();
  params.FileName = fileName.c_str();
  params.Filters = filter.c_str();
  params.FilterIndex = 0;
  params.HelpContext = 0;
  params.InitialDir = initialDir.c_str();
  params.Options = Options;
  params.OptionsEx = OptionsEx;
  params.Title = title.c_str();
  params.ParentWindow = 0;
  params.DialogGUID = ParseGUID(DialogGUID).value_or(TGUID{});
  params.HookProc = &TDirwellDialog::HookProc;
  params.DialogType = DialogType;
  params.User = this;
  params.Appearance = appearance_;
  params.AdditionalParameters = additional.empty() ? nullptr : additional.c_str();

  const TDirwellDialogFunction function = DialogType == dwdtFolderDialog ? Library->FolderDialog
                                          : DialogType == dwdtSaveDialog ? Library->SaveDialog
                                                                         : Library->OpenDialog;
  // A non-zero return from the plug-in means the user confirmed.
  const bool confirmed = function(&params, &results_) != 0;
  appearance_ = nullptr;
  return confirmed;
}

std::int32_t TDirwellDialog::HookProc(std::uint32_t message, void* data, TOpenDialogParams* params) {
  // The dialog object travels in params->User; a call without it is answered with 1 and otherwise
  // ignored.
  auto* self = params ? static_cast<TDirwellDialog*>(params->User) : nullptr;
  if (!self) return 1;
  switch (message) {
    case dwhmResults: {
      const auto* results = static_cast<const TOpenDialogResults*>(data);
      if (!results) break;
      // A single file arrives in FileName and several arrive as a packed list in FileNames;
      // FileName is then set to the first entry.
      if (results->FileCount == 1 && results->FileName)
        self->Files << QString::fromUtf16(results->FileName);
      else if (results->FileCount > 1)
        self->Files << SplitFileNames(results->FileNames);
      if (!self->Files.isEmpty()) self->FileName = self->Files.first();
      if (self->OnSelectFileNames) self->OnSelectFileNames(*self);
      break;
    }
    case dwhmClosing:
      // The appearance record lives until Execute returns; the plug-in lets go of it here.
      params->Appearance = nullptr;
      self->appearance_ = nullptr;
      // The record the plug-in filled is handed back to it for freeing as the window closes.
      if (self->Library && self->Library->FreeDialogResults) self->Library->FreeDialogResults(&self->results_);
      break;
    case dwhmWindow:
      self->DialogWindow = reinterpret_cast<std::uintptr_t>(data);
      break;
    case dwhmSelectFile:
      if (const auto* select = static_cast<const TDirwellSelectFileData*>(data); select && self->OnSelectFileName)
        self->OnSelectFileName(*self, select->FileName ? QString::fromUtf16(select->FileName) : QString(),
                               select->ItemID);
      break;
    default:
      break;
  }
  return 1;
}

bool TDirwellDialog::ExecuteFallback() {
  try {
    FallbackRequest request;
    request.DialogType = DialogType;
    // Folder dialogs get no title; they also take no initial folder, file name or filter index
    // below.
    request.Title = DialogType == dwdtFolderDialog ? QString() : Title;
    request.DefaultExt = DefaultExt;
    request.NameFilters = QtNameFilters(Filter);
    request.MultipleFiles = MaxFiles > 1;
    if (DialogType != dwdtFolderDialog) {
      request.InitialDir = InitialDir;
      request.FileName = FileName;
      request.FilterIndex = FilterIndex;
      // An empty InitialDir or a negative FilterIndex takes the value remembered for this
      // DialogGUID.
      if (InitialDir.isEmpty() || FilterIndex < 0) {
        const TDirwellLastSettings last = ReadDirwellLastSettings(DialogGUID);
        if (InitialDir.isEmpty()) request.InitialDir = QString::fromStdString(last.Folder);
        if (FilterIndex < 0) request.FilterIndex = last.FilterIndex;
      }
    }
    const FallbackAnswer answer = FallbackDialog()(Parent, request);
    if (!answer.Confirmed || answer.Files.isEmpty()) {
      if (DialogType == dwdtFolderDialog) FileName.clear();
      return false;
    }
    Files = answer.Files;
    FileName = Files.first();
    if (DialogType == dwdtFolderDialog) {
      // A chosen folder always ends with '/' and is the only entry in Files.
      if (!FileName.endsWith(QLatin1Char('/'))) FileName += QLatin1Char('/');
      Files = QStringList{FileName};
    } else {
      FilterIndex = answer.FilterIndex;
    }
    // Remember where the user went.
    const QString folder = DialogType == dwdtFolderDialog ? FileName : QFileInfo(FileName).absolutePath() + '/';
    TDirwellLastSettings last = ReadDirwellLastSettings(DialogGUID);
    if (QFileInfo(folder).isDir()) last.Folder = folder.toStdString();
    last.FilterIndex = FilterIndex;
    WriteDirwellLastSettings(DialogGUID, last);
    if (OnSelectFileNames) OnSelectFileNames(*this);
    return true;
  } catch (const std::exception& error) {
    // The dialog cannot be shown, its answer kept or the host's handler failed: the call ends
    // as a cancelled dialog, and standard error says why.
    std::fprintf(stderr, "zentova: the file dialog failed: %s\n", error.what());
    return false;
  }
}

}  // namespace zentova::dialogs
