#include "ui/Unit1.h"

#include "platform/gui/ClassRegistry.h"
#include "platform/gui/Dialogs.h"

TForm1* Form1 = nullptr;

// The definition is compiled in as resources of static libraries; naming their initialisers
// keeps the linker from dropping them. (Q_INIT_RESOURCE must stand outside any namespace.)
static void InitDefinitionResources()
{
    Q_INIT_RESOURCE(ui);
    Q_INIT_RESOURCE(definition);
}

TForm1::TForm1(QWidget* parent) : TForm(parent)
{
    InitDefinitionResources();
    RegisterStandardClasses();
    LoadDefinitionResources({QStringLiteral(":/ui/Unit1.json"), QStringLiteral(":/data/Unit1.data.json")});
}

void TForm1::RG2Click(TObject* Sender)
{
    IBTable1->SetActive(false);
    switch (RG2->ItemIndex()) {
    case 0:
        IBTable1->SetTableName(QStringLiteral("TOVARY"));
        break;
    case 1:
        IBTable1->SetTableName(QStringLiteral("POSTAVSC"));
        break;
    default:
        break;
    }
    IBTable1->SetActive(true);
}

void TForm1::Button1Click(TObject* Sender)
{
    try {
        IBDatabase1->ApplyUpdates({IBQuery1, IBTable1});
    } catch (...) {
        MessageDlg(QStringLiteral("Изменения не сохранены"), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0);
        IBQuery1->CancelUpdates();
        IBTable1->CancelUpdates();
    }
    IBTable1->SetActive(false);
    IBTable1->SetActive(true);
}
