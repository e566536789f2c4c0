#pragma once
// Where the program finds its own files and keeps the user's: the settings file and the
// file list in "<data folder>/Vantrel/Zentova/", the cutter copies beside the executable.

#include <filesystem>
#include <string>

namespace zentova::app {

// The running executable (/proc/self/exe) unless set otherwise (tests pose as the program).
std::filesystem::path ExecutableFile();
void SetExecutableFile(const std::filesystem::path& file);
std::filesystem::path ExecutableFolder();

// "<data folder>/Vantrel/Zentova/", created (with its parents) on every call; a folder that
// cannot be made is not reported.
std::filesystem::path GetSettingsFolder();
// The executable's name with ".ini", in the settings folder.
std::filesystem::path GetSettingsFileName();
// "Last.list" in the settings folder.
std::filesystem::path GetLastListFileName();

// The two cutter copies: "<executable folder>/GPAC/mp4box" and "<...>/GPAC Legacy/mp4box", or
// their installed places when they are not beside the executable.
std::filesystem::path LatestMP4BoxPath();
std::filesystem::path LegacyMP4BoxPath();
// A document of the Help menu ("README.md", "PRIVACY.md"), beside the executable or installed.
std::filesystem::path ProgramDocumentPath(const std::string& name);

}  // namespace zentova::app
