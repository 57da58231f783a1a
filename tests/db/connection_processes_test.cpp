// Two copies of the program on one store file with the embedded engine: both attach at once,
// and they share one lock table, so a row one of them holds is seen as locked by the other.
// The second copy is this test executable again, running only the child case.
#include "platform/db/fb/DatabaseError.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/connection/TIBTransaction.h"
#include "tests/support/FbTestSupport.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(TwoProcesses, BothOpenTheStoreAndSeeEachOthersLocks)
{
    fbtest::StoreDatabase store;
    TIBDatabase db;
    TIBTransaction tr;
    fbtest::Configure(db, tr);
    db.Open();
    tr.StartTransaction();
    fbtest::Execute(db, tr, "update TOVARY set CENA = 50 where KODTOV = 1"); // held, uncommitted

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SKLAD_TEST_CHILD", "1"); // SKLAD_DRIVE_C is inherited: the same store file
    // The child finds its engine's folders itself, as a second copy of the program would.
    env.remove("FIREBIRD");
    env.remove("FIREBIRD_LOCK");
    // SKLAD_TEST_CHILD_LOCK gives the child another lock folder, to see this test catch that.
    if (const char* probe = std::getenv("SKLAD_TEST_CHILD_LOCK")) {
        env.insert("FIREBIRD_LOCK", probe);
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=TwoProcesses.DISABLED_Child", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    // What the child committed while we were attached is there for us.
    EXPECT_EQ(fbtest::Query(db, tr, "select KOLIC from PRODUCTION where KODTOV = 700")
                  .value(0)
                  .value(0)
                  .toString()
                  .toStdString(),
              "7");
    tr.Rollback();
}

TEST(TwoProcesses, DISABLED_Child)
{
    if (!std::getenv("SKLAD_TEST_CHILD")) {
        GTEST_SKIP() << "run by BothOpenTheStoreAndSeeEachOthersLocks";
    }
    TIBDatabase db;
    TIBTransaction tr;
    fbtest::Configure(db, tr);
    db.Open();
    tr.StartTransaction();
    try {
        fbtest::Execute(db, tr, "update TOVARY set CENA = 60 where KODTOV = 1");
        ADD_FAILURE() << "updated a row the other process holds: the lock tables are not shared";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.HasCode(335544336)) << e.what();
    }
    fbtest::Execute(db, tr, "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (700, 101, 7)");
    tr.Commit();
}

} // namespace
