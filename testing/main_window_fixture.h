// The main window started on the console windows, for the tests of what it
// does. Header only: it needs the application library, which only the
// application's test program links.
#ifndef SKALIVO_TESTING_MAIN_WINDOW_FIXTURE_H_
#define SKALIVO_TESTING_MAIN_WINDOW_FIXTURE_H_

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/notice_error_sink.h"
#include "image/error_report.h"
#include "platform/console/console_backend.h"

namespace skalivo::testing {

// Questions are recorded and answered no, and error notices land in the
// console's record instead of on standard error.
class MainWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    system.SetQuestionPolicy(QuestionPolicy::kRecordOnly);
    system.SetPrintErrors(false);
    SetErrorSink(&sink);
    main.Start();
  }
  void TearDown() override { SetErrorSink(nullptr); }

  ConsoleWindow& w() { return static_cast<ConsoleWindow&>(main.window()); }

  ConsoleWindowSystem system;
  NoticeErrorSink sink{system};
  ImageStore store;
  FormatRegistry formats{store};
  FilterKernel kernel;
  MainWindow main{system, formats, kernel, Rect{0, 0, 1024, 751}};
};

}  // namespace skalivo::testing

#endif  // SKALIVO_TESTING_MAIN_WINDOW_FIXTURE_H_
