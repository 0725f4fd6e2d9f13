#include "app/app.h"

#include <cstdio>

#include "app/command_line.h"
#include "app/conversion_run.h"
#include "app/long_options.h"
#include "app/main_window.h"
#include "generated/skalivo_version.h"
#include "image/error_report.h"
#include "image/formats/format_registry.h"
#include "image/input_stream.h"
#include "image/messages.h"
#include "image/report.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

namespace {

// The room the viewers keep free at the bottom of the screen.
constexpr int kWorkAreaBottomMargin = 17;

}  // namespace

Rect QueryWorkArea(WindowSystem& system) {
  std::optional<Rect> area = system.WorkArea();
  if (!area) {
    ProgramErrorSink().ShowError(msg::kGettingScreenSize);
    area = Rect{};
  }
  area->bottom -= kWorkAreaBottomMargin;
  return *area;
}

namespace {

void SetJobFlags(Window& w, const JobFlags& f) {
  w.SetChecked(ids::kFitWidth, f.fitWidth);
  w.SetChecked(ids::kFitHeight, f.fitHeight);
  w.SetChecked(ids::kBestFit, f.bestFit);
  w.SetChecked(ids::kAtLeast, f.atLeast);
  w.SetChecked(ids::kDisplayInput, f.displayInput);
  w.SetChecked(ids::kDisplayOutput, f.displayOutput);
  w.SetChecked(ids::kConfirmSave, f.confirmSave);
  w.SetChecked(ids::kWarnOnOverwrite, f.warnOnOverwrite);
  w.SetChecked(ids::kApplyFilter, f.applyFilter);
  w.SetChecked(ids::kDeleteOriginal, false);
  w.SetChecked(ids::kMulti, false);
}

}  // namespace

bool HandleTerminalOptions(const std::vector<std::string>& words, int* exitCode) {
  for (const std::string& word : words) {
    if (word == "-h" || word == "--help") {
      std::fputs((AboutTextForTerminal() + LongOptionsHelp()).c_str(), stdout);
      *exitCode = 0;
      return true;
    }
    if (word == "--version") {
      std::printf("%s\n", kProgramTitle);
      *exitCode = 0;
      return true;
    }
  }
  return false;
}

int RunCommandLineJob(const std::vector<std::string>& words, WindowSystem& system) {
  // A pipe or a device given as the input is read once for the whole job:
  // its VI viewer and its conversion see the same picture.
  StreamCopyScope oneReadOfEachStream;
  ImageStore store;
  FormatRegistry formats(store);
  const Rect workArea = QueryWorkArea(system);
  MainWindow main(system, formats, TheFilterKernel(), workArea);
  main.Start();
  // A fatal codec error ends the job at once with status 1 and the library's
  // message on standard error; the conversion has left no partial output.
  Report& report = main.report();
  report.SetShowFatal(false);
  const auto fatalEnd = [&report] {
    std::fprintf(stderr, "%s\n", report.fatalText().c_str());
    std::fflush(stderr);
    return static_cast<int>(RunStatus::kNoInputFile);
  };

  const ParsedArguments parsed = ParseArguments(words);
  Window& w = main.window();
  JobFlags flags = parsed.flags;
  SetJobFlags(w, flags);

  // A VI argument shows the picture of the input path set so far, with the
  // error notices as they stood at that point. It acts as it is read, so a
  // "?" or a refused size after it does not undo what it read and reported.
  for (const ViewInputRequest& view : parsed.viewInput) {
    report.SetShowErrors(view.showErrors);
    main.settings().inputPath = view.inputPath;
    main.viewers().ShowSourceImage(report);
    if (report.fatal()) return fatalEnd();
  }
  report.SetShowErrors(parsed.showErrors);
  if (parsed.about) {
    // The about box where a display can show it, else its text on the
    // terminal.
    if (system.HasDisplay()) {
      main.aboutBox().ShowModal();
    } else {
      std::fputs(AboutTextForTerminal().c_str(), stdout);
    }
    return 0;
  }
  if (parsed.filterNumbers && parsed.filterNumbers->size() >= 26) {
    main.kernel().Store(KernelFromNumbers(*parsed.filterNumbers));
  }

  main.settings() = parsed.settings;
  main.PutSettings();
  // A size the window would refuse, or a short kernel, is told and refuses
  // the job whatever an earlier VI left in the status.
  if (std::optional<std::string> problem = CheckJobArguments(parsed)) {
    std::fprintf(stderr, "skalivo: %s\n", problem->c_str());
    return static_cast<int>(RunStatus::kBadArguments);
  }
  if (report.ok()) ConversionRun(main, /*fatalErrorEndsRun=*/true);
  if (main.report().fatal()) return fatalEnd();
  return static_cast<int>(main.report().status());
}

}  // namespace skalivo
