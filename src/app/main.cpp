// zentova: the desktop program.
//
// zentova [FILE...]: the files are added to the list as dropped files are, and the first of
// them is loaded, as a file manager expects when it opens files with the program.

#include <QApplication>

#include <cstdio>
#include <exception>
#include <string_view>

#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Icons.h"
#include "app/Interaction.h"
#include "app/Scaling.h"
#include "app/Screen.h"
#include "dialogs/DirwellDialog.h"

namespace {

// An error that reaches the event loop is shown to the user, and the program carries on.
class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
      zentova::app::CurrentInteraction().ShowMessage(activeWindow(), zentova::app::MessageKind::Error,
                                                     QString::fromUtf8(error.what()),
                                                     zentova::app::MessageButton::Cancel);
    } catch (...) {
      zentova::app::CurrentInteraction().ShowMessage(activeWindow(), zentova::app::MessageKind::Error,
                                                     QStringLiteral("Error: unknown failure."),
                                                     zentova::app::MessageButton::Cancel);
    }
    return false;
  }
};

// --help and --version are answered before any window system is needed.
bool AnswersCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--version") {
      std::printf("zentova %s\n", ZENTOVA_VERSION);
      return true;
    }
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "Usage: zentova [FILE...]\n"
          "Splits MPEG-4 audio (.m4a, .m4b, .mp4, .m4v) at its silences. The FILEs are added to the\n"
          "list of audio files after the list of the last session, and the first one is loaded.\n"
          "  -h, --help   print this help and exit\n"
          "  --version    print the version and exit\n"
          "The command-line twin is zentova-cli; see 'man zentova' and 'man zentova-cli'.\n");
      return true;
    }
  }
  return false;
}

// The files named on the command line (Qt has taken its own options out already). Anything
// else starting with '-' is an option this program does not have; "--" ends the options.
QStringList FileArguments(const QStringList& arguments) {
  QStringList files;
  bool options = true;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (options && argument == QLatin1String("--")) {
      options = false;
    } else if (!options || !argument.startsWith(QLatin1Char('-'))) {
      files << argument;
    }
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zentova;
  if (AnswersCommandLine(argc, argv)) return 0;
  // The windows size themselves from ScalingDPI; Qt must not scale them a second time.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  Application application(argc, argv);
  application.setApplicationName(QStringLiteral("Zentova"));

  const int screenDpi = app::ScreenDPI();
  app::InitialiseScaling(screenDpi);

  app::LoadProcessFreeImage();
  dialogs::LoadProcessDirwellLibrary(app::ExecutableFolder());
  int result = 0;
  {
    app::TFormMain form(screenDpi);
    // Files named on the command line (a file manager's "Open with") join the list after the
    // one of the last session, which the first activation loads.
    form.OpenFilesAtStart(FileArguments(application.arguments()));
    form.showMaximized();
    result = application.exec();
  }
  dialogs::FreeProcessDirwellLibrary();
  app::FreeProcessFreeImage();
  return result;
}
