#include "platform/gui/TApplication.h"
#include "ui/Unit1.h"

int main(int, char**)
{
    Application->Initialize();
    try {
        Application->CreateForm(Form1);
    } catch (...) {
        Application->ReportStartupFailure(std::current_exception());
        return 1;
    }
    Application->Run();
    return 0;
}
