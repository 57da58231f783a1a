#pragma once

// A store database of its own, the deliveries query on it, a data source and a form to put the
// grid and navigator on, and a watcher that answers every modal box and remembers its text.

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/dataset/TIBQuery.h"
#include "platform/db/dataset/TIBTable.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/TDataSource.h"
#include "tests/support/BoxWatcher.h"
#include "tests/support/FbTestSupport.h"

namespace gridtest {

class StoreForm : public ::testing::Test {
protected:
    explicit StoreForm(bool demoRows = true) : store(demoRows) {}

    void SetUp() override
    {
        fonts::InstallFontSubstitutes();
        fbtest::Configure(db, tr);
        db.Open();
        tr.StartTransaction();
        query.setObjectName(QStringLiteral("IBQuery1"));
        query.SetDatabase(&db);
        query.SetTransaction(&tr);
        query.SetSQL({QStringLiteral("Select * from production ")});
        query.SetCachedUpdates(true);
        query.SetBufferChunks(1000);
        source.SetDataSet(&query);
        form = std::make_unique<QWidget>();
        form->resize(534, 600);
    }

    void TearDown() override
    {
        form.reset();
        query.Close();
        EXPECT_TRUE(boxes.texts.isEmpty()) << "unexpected message: " << boxes.texts.join(" / ").toStdString();
    }

    void Show()
    {
        form->show();
        QApplication::processEvents();
    }

    fbtest::StoreDatabase store;
    TIBDatabase db;
    TIBTransaction tr;
    TIBQuery query;
    TDataSource source;
    std::unique_ptr<QWidget> form; // owns the controls; goes before the dataset
    // Every box is answered, so a test never hangs on one; a test takes the texts it expects.
    fbtest::BoxWatcher boxes{QMessageBox::Ok};
};

} // namespace gridtest
