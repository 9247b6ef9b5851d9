// The program: bring up the application, create the stage-select window and
// run until it is closed.
#include "Unit1.h"
#include "forms/win32/application.h"
#include "forms/win32/failure_report.h"

void ProgramMain() {
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Application->Run();
}

const forms::FailureTexts forms::kFailureTexts = {
    u"StageMenu",
    u"画面を作成できませんでした。",
    u"StageMenu を続けられませんでした。",
};
