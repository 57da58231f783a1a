#pragma once

#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/dataset/TIBQuery.h"
#include "platform/db/dataset/TIBTable.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/db/dataset/TIBUpdateSQL.h"
#include "platform/gui/TButton.h"
#include "platform/gui/TDBGrid.h"
#include "platform/gui/TDBNavigator.h"
#include "platform/gui/TDataSource.h"
#include "platform/gui/TForm.h"
#include "platform/gui/TLabel.h"
#include "platform/gui/TRadioGroup.h"

// The main window: two editable grids over the deliveries and a reference table, a switch for the
// reference table and the button that posts the cached changes of both. Everything but the two
// handlers comes from its window definition (ui/Unit1.json and data/Unit1.data.json).
class TForm1 : public TForm {
    Q_OBJECT
    Q_PROPERTY(TIBDatabase* IBDatabase1 MEMBER IBDatabase1)
    Q_PROPERTY(TIBTransaction* IBTransaction1 MEMBER IBTransaction1)
    Q_PROPERTY(TIBTable* IBTable1 MEMBER IBTable1)
    Q_PROPERTY(TDataSource* DataSource1 MEMBER DataSource1)
    Q_PROPERTY(TDBGrid* DBGrid1 MEMBER DBGrid1)
    Q_PROPERTY(TIBQuery* IBQuery1 MEMBER IBQuery1)
    Q_PROPERTY(TDBNavigator* DBNavigator1 MEMBER DBNavigator1)
    Q_PROPERTY(TDBGrid* DBGrid2 MEMBER DBGrid2)
    Q_PROPERTY(TDataSource* DataSource2 MEMBER DataSource2)
    Q_PROPERTY(TRadioGroup* RG2 MEMBER RG2)
    Q_PROPERTY(TIBUpdateSQL* IBUpdateSQL1 MEMBER IBUpdateSQL1)
    Q_PROPERTY(TButton* Button1 MEMBER Button1)
    Q_PROPERTY(TDBNavigator* DBNavigator2 MEMBER DBNavigator2)
    Q_PROPERTY(TLabel* Label1 MEMBER Label1)
public:
    TIBDatabase* IBDatabase1 = nullptr;
    TIBTransaction* IBTransaction1 = nullptr;
    TIBTable* IBTable1 = nullptr;
    TDataSource* DataSource1 = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    TIBQuery* IBQuery1 = nullptr;
    TDBNavigator* DBNavigator1 = nullptr;
    TDBGrid* DBGrid2 = nullptr;
    TDataSource* DataSource2 = nullptr;
    TRadioGroup* RG2 = nullptr;
    TIBUpdateSQL* IBUpdateSQL1 = nullptr;
    TButton* Button1 = nullptr;
    TDBNavigator* DBNavigator2 = nullptr;
    TLabel* Label1 = nullptr;

    Q_INVOKABLE void RG2Click(TObject* Sender);
    Q_INVOKABLE void Button1Click(TObject* Sender);

    // Loads the window definition; throws when it cannot be loaded or what it opens fails.
    explicit TForm1(QWidget* parent = nullptr);
};

extern TForm1* Form1;
