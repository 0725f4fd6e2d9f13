// Carrying a call over to the GUI thread. Every window of the Qt backend
// belongs to the thread that made the QApplication; a call made on any other
// thread is queued to it and the caller waits until it has run, so a worker
// sees the same synchronous behaviour as the window thread itself.
#ifndef SKALIVO_PLATFORM_QT_GUI_THREAD_H_
#define SKALIVO_PLATFORM_QT_GUI_THREAD_H_

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <optional>
#include <type_traits>
#include <utility>

namespace skalivo {

// True on the thread that owns the application object, and when there is no
// application yet (then nothing else can own a window either).
inline bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

// Runs `f` on the GUI thread and returns its result. On the GUI thread it
// runs at once (a blocking queued call to one's own thread would deadlock);
// elsewhere it is a blocking queued call: the caller waits until the GUI
// thread has run it, which it does whenever it processes events (its main
// loop, a modal loop, a message box).
//
// Example:
//   std::string text = RunOnGuiThread([&] { return edit->text().toStdString(); });
template <typename F>
auto RunOnGuiThread(F&& f) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  if (OnGuiThread()) return f();
  QCoreApplication* app = QCoreApplication::instance();
  if constexpr (std::is_void_v<Result>) {
    QMetaObject::invokeMethod(
        app, [&f] { f(); }, Qt::BlockingQueuedConnection);
  } else {
    std::optional<Result> result;
    QMetaObject::invokeMethod(
        app, [&f, &result] { result.emplace(f()); }, Qt::BlockingQueuedConnection);
    return std::move(*result);
  }
}

}  // namespace skalivo

#endif  // SKALIVO_PLATFORM_QT_GUI_THREAD_H_
