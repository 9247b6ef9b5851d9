// What ends the program early: every allocation of start-up failing in turn,
// exceptions nothing catches and std::terminate all end in the one report and
// exit code 1. Its own test program, because it replaces operator new.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Unit1.h"
#include "failing_allocation.h"
#include "fakes.h"
#include "forms/core/fatal.h"
#include "forms/core/form_loader.h"
#include "forms/core/paint_plan.h"

namespace {

// The platform shows a box; here the reason goes to stderr, where a death test reads it.
void ReportToStderr(const char* reason) {
  std::fputs("fatal: ", stderr);
  std::fputs(reason, stderr);
  std::fputs("\n", stderr);
}

// The product's start-up without its windows: the layout read, every picture
// decoded, laid out at 144 DPI, the first paint plan. A layout or picture that
// fails to load ends the program as TApplication does, with its reason.
void StartUp() {
  TForm1 form;
  testing_support::SourceTreeResources resources;
  const forms::LoadResult loaded = forms::LoadForm(form, resources);
  if (!loaded.ok) forms::EndProgram(loaded.error.c_str());
  testing_support::FixedMeasurer measurer;
  form.LayOut(144, measurer);
  testing_support::FixedPalette palette;
  const std::vector<forms::DrawOp> plan = forms::BuildPaintPlan(form, palette, form.ClientRect());
  if (plan.empty()) forms::EndProgram("no paint plan");
}

long StartUpAllocations() {
  fault_injection::FailAllocation(0);
  StartUp();
  return fault_injection::AllocationsCounted();
}

TEST(FatalHandlers, EveryAllocationOfStartUpThatFailsEndsInTheReportAndExitCode1) {
  const long total = StartUpAllocations();
  ASSERT_GT(total, 100);
  std::printf("start-up makes %ld allocations\n", total);
  for (long nth = 1; nth <= total; ++nth) {
    EXPECT_EXIT(
        {
          forms::InstallFatalHandlers(ReportToStderr);
          fault_injection::FailAllocation(nth);
          StartUp();
          std::exit(0);
        },
        testing::ExitedWithCode(1), "^fatal: out of memory\n$")
        << "allocation " << nth << " of " << total;
  }
  // One more than start-up makes: nothing fails, and start-up ends normally.
  EXPECT_EXIT(
      {
        forms::InstallFatalHandlers(ReportToStderr);
        fault_injection::FailAllocation(total + 1);
        StartUp();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^$");
}

// An exception leaving a noexcept function calls std::terminate, as one leaving
// a window procedure or wWinMain would end the program; the death test itself
// would otherwise catch it.
void CallNotCatching(void (*end)()) noexcept { end(); }

struct Ending {
  const char* name;
  void (*end)();
  const char* report;
};

TEST(FatalHandlers, UncaughtExceptionsAndTerminateEndInTheReportAndExitCode1) {
  const Ending endings[] = {
      {"std::exception", [] { throw std::runtime_error("the layout went away"); },
       "^fatal: uncaught exception: the layout went away\n$"},
      {"bad_alloc", [] { std::set_new_handler(nullptr), throw std::bad_alloc(); }, "^fatal: out of memory\n$"},
      {"not an exception", [] { throw 42; }, "^fatal: uncaught exception of unknown type\n$"},
      {"std::terminate", [] { std::terminate(); }, "^fatal: std::terminate called\n$"},
  };
  for (const Ending& e : endings) {
    EXPECT_EXIT(
        {
          forms::InstallFatalHandlers(ReportToStderr);
          CallNotCatching(e.end);
        },
        testing::ExitedWithCode(1), e.report)
        << e.name;
  }
}

TEST(FatalHandlers, AFailureWhileReportingEndsWithoutReportingAgain) {
  EXPECT_EXIT(
      {
        forms::InstallFatalHandlers([](const char* reason) {
          ReportToStderr(reason);
          forms::EndProgram("while reporting");
        });
        forms::EndProgram("first");
      },
      testing::ExitedWithCode(1), "^fatal: first\n$");
}

}  // namespace
