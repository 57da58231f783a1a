// Work a dataset drops unwritten is told to the log once, by the one who drops it: a dataset
// closed with cached changes or a row in edit, or a run that ends (LogDroppedEverywhere); a
// dataset holding nothing adds nothing. A run ending in a hurry tells many changes by count.
#include "tests/db/dataset_fixture.h"
#include "tests/support/DeliveryBatch.h"
#include "tests/support/LogWatch.h"

namespace {

const QString kDropped = QStringLiteral("Изменения отброшены");

class DroppedWork : public dstest::StoreTest {};

TEST_F(DroppedWork, AClosedDatasetTellsWhatItHeldOnce)
{
    struct Case {
        const char* name;
        std::function<void(TIBTable&)> edit;
        const char* count; // empty: nothing held, nothing told
        const char* line;
    };
    const Case cases[] = {
        {"nothing held", [](TIBTable&) {}, "", ""},
        {"a row edited and left in edit", [](TIBTable& t) { t.FieldByName("CENA")->SetText("77"); }, "1",
         "изменена строка KODTOV=1: CENA 42.5 -> 77"},
        {"an edit started, nothing set", [](TIBTable& t) { t.Edit(); }, "", ""},
        {"posted edits, a deletion and a new row",
         [](TIBTable& t) {
             t.FieldByName("CENA")->SetText("77");
             t.Post();
             t.MoveTo(3);
             t.Delete();
             t.Append();
             t.FieldByName("KODTOV")->SetText("500");
             t.FieldByName("TOVAR")->SetText("Новый");
             t.FieldByName("CENA")->SetText("1");
         },
         "3", "новая строка KODTOV=500: KODTOV 500, TOVAR \"Новый\", CENA 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table.Open();
        c.edit(table);
        const fbtest::LogWatch log;
        table.Close();
        const QStringList blocks = log.Blocks(kDropped);
        if (!*c.count) {
            EXPECT_TRUE(blocks.isEmpty()) << log.Added().toStdString();
            continue;
        }
        ASSERT_EQ(blocks.size(), 1) << log.Added().toStdString();
        EXPECT_TRUE(blocks[0].contains("набор данных IBTable1 (TOVARY) закрыт")) << blocks[0].toStdString();
        EXPECT_TRUE(blocks[0].contains(QStringLiteral("не записаны на сервер изменения: %1").arg(c.count)))
            << blocks[0].toStdString();
        EXPECT_TRUE(blocks[0].contains(QString::fromUtf8(c.line))) << blocks[0].toStdString();
        // once: opened and closed again, it holds nothing and tells nothing
        table.Open();
        table.Close();
        EXPECT_EQ(log.Blocks(kDropped).size(), 1);
    }
}

// At the end of a run every dataset's work is one event; in a hurry, past a number of changes,
// only their count.
TEST_F(DroppedWork, TheEndOfARunTellsEveryDatasetAsOneEvent)
{
    query.Open();
    table.Open();
    fbtest::AppendDeliveries(query, 3, 900000);
    query.Post();
    table.FieldByName("CENA")->SetText("77");
    {
        const fbtest::LogWatch log;
        TIBCustomDataSet::LogDroppedEverywhere(QStringLiteral("окно закрыто"), false);
        const QStringList blocks = log.Blocks(kDropped);
        ASSERT_EQ(blocks.size(), 1) << log.Added().toStdString();
        EXPECT_TRUE(blocks[0].contains("не записаны на сервер изменения: 4")) << blocks[0].toStdString();
        EXPECT_EQ(blocks[0].count("PRODUCTION (IBQuery1) новая строка"), 3) << blocks[0].toStdString();
        EXPECT_EQ(blocks[0].count("TOVARY (IBTable1) изменена строка"), 1) << blocks[0].toStdString();
    }
    fbtest::AppendDeliveries(query, 30000, 910000);
    query.Post();
    const fbtest::LogWatch log;
    TIBCustomDataSet::LogDroppedEverywhere(QStringLiteral("работа прервана"), true);
    const QStringList blocks = log.Blocks(kDropped);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_TRUE(blocks[0].contains("не записаны на сервер изменения: 30004")) << blocks[0].left(2000).toStdString();
    EXPECT_FALSE(blocks[0].contains("новая строка")) << "told row by row in a hurry";
    query.CancelUpdates();
    table.Cancel();
}

} // namespace
