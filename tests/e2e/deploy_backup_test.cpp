// The nightly backup of a store database, taken with gbak and restored into a new file, holds
// the same rows, Cyrillic text included.
#include <QDir>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include "platform/db/deployment/DeploymentSettings.h"
#include "tests/e2e/helpers/StoreContents.h"
#include "tests/support/FbTestSupport.h"

namespace {

// Runs a Firebird tool; returns its output, failing the test when it does not end well.
QString RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString();
    const QString out = QString::fromLocal8Bit(p.readAll());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << out.toStdString();
    return out;
}

} // namespace

TEST(DeployBackup, GbakBackupRestoresTheSameRows)
{
    // The tools run as children: they must use the same engine settings and lock folder as
    // this process.
    deployment::PrepareEmbeddedEngine();
    fbtest::StoreDatabase store(true);
    const QString backup = store.Folder() + "/VARNOSTEL.fbk";
    const QString restored = store.Folder() + "/restored/VARNOSTEL.GDB";

    const QList<QVariantList> before = e2e::StoreContents(store.Path());
    for (const char* table : {"PRODUCTION", "TOVARY", "POSTAVSC"}) {
        ASSERT_GT(e2e::TableCount(before, table), 0) << table << ": the demo store has rows in every table";
    }

    RunTool("gbak", {"-b", "-user", "SYSDBA", store.Path(), backup});
    QDir().mkpath(store.Folder() + "/restored");
    RunTool("gbak", {"-c", "-user", "SYSDBA", backup, restored});

    EXPECT_EQ(e2e::StoreContents(restored), before);
    // The restored file is a working store: the character set and the primary keys came back.
    fbtest::RawConnection c(restored);
    EXPECT_EQ(c.Scalar("select trim(RDB$CHARACTER_SET_NAME) from RDB$DATABASE").toString(), "WIN1251");
    EXPECT_EQ(c.Scalar("select count(*) from RDB$RELATION_CONSTRAINTS where RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
                       "and RDB$RELATION_NAME in ('PRODUCTION', 'TOVARY', 'POSTAVSC')")
                  .toInt(),
              3);
    // A second restore over an existing file is refused rather than overwriting it.
    QProcess again;
    again.start("gbak", {"-c", "-user", "SYSDBA", backup, restored});
    ASSERT_TRUE(again.waitForFinished(120000));
    EXPECT_NE(again.exitCode(), 0);
    EXPECT_EQ(e2e::StoreContents(restored), before);
}
