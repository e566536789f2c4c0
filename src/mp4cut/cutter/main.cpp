// The cutter program, installed as GPAC/mp4box beside the Zentova executables: cuts a time range
// out of an MP4 file, or joins MP4 files, without re-encoding. See CommandLine.h for its forms.
#include <string_view>
#include <vector>

#include "mp4cut/cutter/Cutter.h"
#include "mp4tag/TempFiles.h"

int main(int argc, char** argv) {
  // Ended by a signal it can catch, the cutter leaves no temporary file behind.
  zentova::mp4tag::RemoveTemporariesOnSignals();
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return zentova::cutter::RunCutterProgram(arguments);
}
