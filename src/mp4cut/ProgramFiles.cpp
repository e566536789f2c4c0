/*
 * Finds the files shipped with the programs, starting from the folder of the running executable
 * read from /proc/self/exe. Each file is looked for first beside that folder, then under the
 * build-configured installation folder, which is taken relative to the executable's folder unless
 * it is absolute. When the file is in neither place, the path beside the executable is returned.
 */
#include "mp4cut/ProgramFiles.h"

#include <system_error>

// Set by the build from the installation folders: each is relative to the programs' folder,
// or absolute when the installation was configured with absolute folders.
#ifndef ZENTOVA_INSTALLED_CUTTER_DIR
#define ZENTOVA_INSTALLED_CUTTER_DIR "../libexec/zentova"
#endif
#ifndef ZENTOVA_INSTALLED_DOC_DIR
#define ZENTOVA_INSTALLED_DOC_DIR "../share/doc/zentova"
#endif

namespace zentova {
namespace fs = std::filesystem;

namespace {

// Any filesystem error, such as a missing file or no permission, counts as "not a file" and throws
// nothing.
bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

fs::path BesideOrInstalled(const fs::path& executableFolder, const fs::path& relative, const fs::path& installed) {
  const fs::path beside = executableFolder / relative;
  if (IsFile(beside)) return beside;
  // From /opt/z/bin with ../libexec/zentova and GPAC/mp4box this checks
  // /opt/z/bin/../libexec/zentova/GPAC/mp4box, returned normalized as
  // /opt/z/libexec/zentova/GPAC/mp4box.
  const fs::path elsewhere = (installed.is_absolute() ? installed : executableFolder / installed) / relative;
  if (IsFile(elsewhere)) return elsewhere.lexically_normal();
  return beside;
}

}  // namespace

fs::path RunningExecutableFolder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // If current_path also fails, it returns an empty path.
  return ec ? fs::current_path(ec) : self.parent_path();
}

fs::path CutterPath(const fs::path& executableFolder, const fs::path& relative) {
  return BesideOrInstalled(executableFolder, relative, ZENTOVA_INSTALLED_CUTTER_DIR);
}

fs::path DocumentPath(const fs::path& executableFolder, const fs::path& name) {
  return BesideOrInstalled(executableFolder, name, ZENTOVA_INSTALLED_DOC_DIR);
}

fs::path DefaultCutterPath() { return CutterPath(RunningExecutableFolder(), fs::path("GPAC") / "mp4box"); }

}  // namespace zentova
