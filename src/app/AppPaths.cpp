/*
 * Works out where the program's own files are. The executable path comes from an in-process
 * override when one was set, otherwise from the /proc/self/exe link. The executable folder, the
 * settings file name and the cutter and document paths are all built from that path. The settings
 * folder is created afresh on every call, and creation errors are ignored.
 */
#include "app/AppPaths.h"

#include <optional>
#include <system_error>

#include "dialogs/SafeFile.h"
#include "mp4cut/ProgramFiles.h"

namespace zentova::app {

namespace {
// A function-local static, so every caller shares one value from first use; SetExecutableFile
// writes it and ExecutableFile reads it.
std::optional<std::filesystem::path>& ExecutableOverride() {
  static std::optional<std::filesystem::path> file;
  return file;
}
}  // namespace

std::filesystem::path ExecutableFile() {
  if (ExecutableOverride()) return *ExecutableOverride();
  std::error_code ec;
  auto file = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read the fallback is the bare name "zentova", whose parent_path is
  // empty, so ExecutableFolder then yields an empty path.
  return ec ? std::filesystem::path("zentova") : file;
}

void SetExecutableFile(const std::filesystem::path& file) { ExecutableOverride() = file; }

std::filesystem::path ExecutableFolder() { return ExecutableFile().parent_path(); }

std::filesystem::path GetSettingsFolder() {
  const std::filesystem::path folder = dialogs::UserDataFolder() / "Vantrel" / "Zentova";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

std::filesystem::path GetSettingsFileName() {
  // For example, an executable "/opt/app/zentova" gives "zentova.ini" in the settings folder.
  return GetSettingsFolder() / ExecutableFile().filename().replace_extension(".ini");
}

std::filesystem::path GetLastListFileName() { return GetSettingsFolder() / "Last.list"; }

std::filesystem::path LatestMP4BoxPath() { return CutterPath(ExecutableFolder(), std::filesystem::path("GPAC") / "mp4box"); }
std::filesystem::path LegacyMP4BoxPath() {
  return CutterPath(ExecutableFolder(), std::filesystem::path("GPAC Legacy") / "mp4box");
}
std::filesystem::path ProgramDocumentPath(const std::string& name) { return DocumentPath(ExecutableFolder(), name); }

}  // namespace zentova::app
