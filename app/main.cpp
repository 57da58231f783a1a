#include "platform/gui/TApplication.h"
#include "ui/Unit1.h"

int main(int, char**)
{
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
