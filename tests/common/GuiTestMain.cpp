// main() for test programs that need a display: when none is set (CI has none), it starts
// a private Xvfb, points DISPLAY at it, runs the tests inside a QApplication and stops the
// server at the end. Listing the tests (CTest's discovery) needs no display.

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <QApplication>
#include <gtest/gtest.h>

extern char** environ;

namespace {

pid_t g_xvfb = 0;

void StopXvfb() {
  if (g_xvfb > 0) {
    ::kill(g_xvfb, SIGTERM);
    int status = 0;
    ::waitpid(g_xvfb, &status, 0);
    g_xvfb = 0;
  }
}

bool StartXvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const std::string fdText = std::to_string(fds[1]);
  const char* dpi = std::getenv("ZENTOVA_XVFB_DPI");
  const std::string dpiText = dpi && *dpi ? dpi : "96";
  const char* argv[] = {"Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1920x1200x24", "-dpi", dpiText.c_str(),
                        "-nolisten", "tcp", "-terminate", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // The server must not hold the test's output open: a pipe reading it would wait for the
  // server too. With -terminate it ends when its last client (this process) goes, also when
  // this process crashes.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = ::posix_spawnp(&g_xvfb, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    g_xvfb = 0;
    return false;
  }
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    StopXvfb();
    return false;
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    if (!StartXvfb()) {
      std::fprintf(stderr, "cannot start Xvfb for the GUI tests\n");
      return 1;
    }
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 0);
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  StopXvfb();
  return result;
}
