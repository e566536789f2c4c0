#pragma once
// Where the programs find the files that come with them: the cutter copies ("GPAC/mp4box",
// "GPAC Legacy/mp4box") and the documents their Help menu opens (README.md, PRIVACY.md).
//
// Each is looked for beside the executable first (a build folder, or a copy unpacked into one
// folder), then in the place `cmake --install` puts it, found relative to the executable so
// that an installation works under any prefix: the cutters in <libexec>/zentova/, the
// documents in <doc>/ (by default ../libexec/zentova and ../share/doc/zentova from bin/).
//
// Pure path functions: nothing here throws; a file found nowhere gives its place beside the
// executable, so that messages name the first place looked.

#include <filesystem>

namespace zentova {

// The folder of the running executable (/proc/self/exe), or the current folder when that
// cannot be read.
std::filesystem::path RunningExecutableFolder();

// `relative` (e.g. "GPAC/mp4box") for the executable in `executableFolder`.
std::filesystem::path CutterPath(const std::filesystem::path& executableFolder,
                                 const std::filesystem::path& relative);
// A document shipped with the programs ("README.md", "PRIVACY.md").
std::filesystem::path DocumentPath(const std::filesystem::path& executableFolder,
                                   const std::filesystem::path& name);

// The default cutter: "GPAC/mp4box" for the running executable.
std::filesystem::path DefaultCutterPath();

}  // namespace zentova
