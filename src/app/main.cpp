// zentova: the desktop program.

#include <QApplication>

#include <exception>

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

}  // namespace

int main(int argc, char** argv) {
  using namespace zentova;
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
    form.showMaximized();
    result = application.exec();
  }
  dialogs::FreeProcessDirwellLibrary();
  app::FreeProcessFreeImage();
  return result;
}
