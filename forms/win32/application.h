// The application object: sets up COM, creates the program's one form from its
// stored layout, runs the message loop until that form closes, and tears it all
// down in reverse. The program supplies ProgramMain, which drives it.
#pragma once

#include <memory>
#include <string>

#include "forms/core/form.h"

namespace forms {

class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Initialises COM for this thread as a single-threaded apartment.
  void Initialize();

  // The main form's window owns the taskbar button (it is the only window the
  // framework makes, so it always does; kept for the program's start-up code).
  bool MainFormOnTaskBar = false;

  // Creates a form of class T from its layout and stores it in `reference`; it
  // becomes the main form, the only one the framework holds. On failure (or a
  // second form) the application reports the reason, `reference` stays null and
  // Run returns at once.
  template <class T>
  void CreateForm(T*& reference) {
    auto form = std::make_unique<T>();
    T* created = form.get();
    if (AdoptMainForm(std::move(form))) reference = created;
  }

  // Shows the main form and dispatches messages until it is closed.
  void Run();

  int ExitCode() const;

 private:
  bool AdoptMainForm(std::unique_ptr<TForm> form);

  struct State;
  std::unique_ptr<State> state_;
};

extern TApplication* Application;

}  // namespace forms

using forms::Application;

// The program's main block, called by the framework's entry point.
void ProgramMain();
