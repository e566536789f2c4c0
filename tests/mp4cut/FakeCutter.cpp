// A stand-in for the cutter program, for tests of what happens when the cutter misbehaves.
// What it does comes from the environment:
//   ZENTOVA_FAKE_CUTTER_MODE  fail      print a reason on standard error and exit 1
//                             crash     end by SIGABRT
//                             nothing   exit 0 without writing anything
//                             killed    leave half an output under the cutter's temporary name
//                                       (".mp4box-<pid>-......" beside the output) and end by
//                                       SIGKILL, as a cutter killed outright does
//                             interrupt send SIGINT to the parent (once: only while the file
//                                       ZENTOVA_FAKE_CUTTER_MARKER does not exist, which it
//                                       then creates), then act as the real cutter
//                             (unset)   act as the real cutter
//   ZENTOVA_FAKE_CUTTER_REAL  the real cutter, run in this process's place
//   ZENTOVA_FAKE_CUTTER_LOG   a file to which every call appends its arguments, one call per line
// Asked for its --version, it answers as a program of its own (never logged): the batch treats it
// as a foreign cutter, run once per segment.
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("zentova-fake-cutter 1\n");
    return 0;
  }
  if (const char* log = std::getenv("ZENTOVA_FAKE_CUTTER_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? "\t" : "", argv[i]);
      std::fprintf(f, "\n");
      std::fclose(f);
    }
  }
  const char* modeText = std::getenv("ZENTOVA_FAKE_CUTTER_MODE");
  const std::string mode = modeText ? modeText : "";
  if (mode == "fail") {
    std::fprintf(stderr, "cutting at 1.000\nfake cutter: the source is not what it should be\n");
    return 1;
  }
  if (mode == "crash") std::abort();
  if (mode == "nothing") return 0;
  if (mode == "killed") {
    std::filesystem::path output = argv[argc - 1];  // -cat ... OUTPUT
    for (int i = 1; i + 1 < argc; ++i)
      if (std::string(argv[i]) == "-out") output = argv[i + 1];
    const std::filesystem::path folder = output.has_parent_path() ? output.parent_path() : ".";
    const auto temporary = folder / (".mp4box-" + std::to_string(::getpid()) + "-Ab3dEf");
    if (FILE* f = std::fopen(temporary.c_str(), "w")) {
      std::fputs("half an output", f);
      std::fclose(f);
    }
    ::raise(SIGKILL);
  }
  if (mode == "interrupt") {
    const char* marker = std::getenv("ZENTOVA_FAKE_CUTTER_MARKER");
    // Created and tested in one step: cutters run side by side (--jobs) must not both signal.
    const int fd = marker ? ::open(marker, O_WRONLY | O_CREAT | O_EXCL, 0644) : -1;
    if (fd >= 0) {
      ::close(fd);
      ::kill(::getppid(), SIGINT);
    }
  }
  const char* real = std::getenv("ZENTOVA_FAKE_CUTTER_REAL");
  if (!real) {
    std::fprintf(stderr, "fake cutter: ZENTOVA_FAKE_CUTTER_REAL is not set\n");
    return 3;
  }
  argv[0] = const_cast<char*>(real);
  ::execv(real, argv);
  std::fprintf(stderr, "fake cutter: cannot run %s: %s\n", real, std::strerror(errno));
  return 3;
}
