#include "platform/qt/qt_backend.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>

#include "platform/qt/qt_window_system.h"

namespace skalivo {

namespace {

void NameTheApplication() {
  QApplication::setApplicationName(QStringLiteral("skalivo"));
  // The window class is "skalivo" (the application name) and the desktop
  // entry io.github.skalivo.Skalivo, which names it as StartupWMClass.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.skalivo.Skalivo"));
}

// Makes the QApplication when there is none and keeps it until it goes
// itself. The arguments must outlive the application.
class ApplicationHolder {
 public:
  ApplicationHolder() {
    if (QCoreApplication::instance() != nullptr) return;
    app_ = std::make_unique<QApplication>(argc_, argv_);
    NameTheApplication();
  }

 private:
  static inline char name_[] = "skalivo";
  static inline int argc_ = 1;
  static inline char* argv_[] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// A job's Qt window system with the application it may have made: the
// holder comes first, so the application is made before the system and ends
// after it.
class JobQtWindowSystem : private ApplicationHolder, public QtWindowSystem {
 public:
  JobQtWindowSystem() : QtWindowSystem(ShownWindows::kDrawAtOnce) {}
};

}  // namespace

bool WaylandPluginInstalled() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                       QStringLiteral("/platforms"));
  return !platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

int RunWithQt(int argc, char** argv, const std::function<int(WindowSystem&)>& course) {
  int qtArgc = argc;
  QApplication app(qtArgc, argv);
  NameTheApplication();
  QtWindowSystem system;
  return course(system);
}

std::unique_ptr<WindowSystem> OpenQtScreen() { return std::make_unique<JobQtWindowSystem>(); }

}  // namespace skalivo
