// sklad-db: the demo store where the program looks for it, kept or replaced as asked, and
// generated deliveries that never clash with the demo rows or with an earlier run.
#include "tests/support/FbTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Runs the built sklad-db binary as a child process in a temporary directory, then judges it by
// its exit code and by what a direct connection finds in the database file. Run points the child
// at that directory and keeps its output for failure messages. Count opens the store the child
// should have made there.
const QString kTool = QStringLiteral(SKLAD_BINARY_DIR "/bin/sklad-db");

class SkladDbTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a build without the tool reports
        // skipped tests and not failed ones.
        if (!QFileInfo(kTool).isExecutable()) {
            GTEST_SKIP() << "sklad-db is not built";
        }
    }
    int Run(const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child gets its drive, settings and password state from here, so a developer's own
        // store or ISC_PASSWORD cannot affect the result.
        env.insert("SKLAD_DRIVE_C", m_dir.Path() + "/C");
        env.insert("XDG_CONFIG_HOME", m_dir.Path() + "/config");
        env.remove("ISC_PASSWORD");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(kTool, args);
        // A timeout of two minutes is recorded as a failure but does not stop the caller, which
        // still gets an exit code.
        EXPECT_TRUE(p.waitForFinished(120000));
        m_output = QString::fromLocal8Bit(p.readAll());
        return p.exitCode();
    }
    QString Count(const QString& table)
    {
        fbtest::RawConnection raw(Path());
        return raw.Scalar("select count(*) from " + table).toString();
    }
    QString Path() const { return m_dir.Path() + "/C/dbase1/VARNOSTEL.GDB"; }

    fbtest::TempDir m_dir;
    QString m_output;
};

TEST_F(SkladDbTool, DemoIsCreatedWhereTheProgramLooksAndKeptOrReplacedAsAsked)
{
    ASSERT_EQ(Run({"--demo"}), 0) << m_output.toStdString();
    EXPECT_EQ(Count("TOVARY").toStdString(), "32");
    EXPECT_EQ(Count("POSTAVSC").toStdString(), "12");
    EXPECT_EQ(Count("PRODUCTION").toStdString(), "42");
    // One row less tells the outcomes apart: 31 means the store was kept, 32 that it was made
    // anew.
    fbtest::RawConnection(Path()).Execute("delete from TOVARY where KODTOV = 1");

    EXPECT_EQ(Run({"--demo"}), 1) << m_output.toStdString(); // exists: neither kept silently nor replaced
    EXPECT_EQ(Run({"--demo", "--if-missing"}), 0) << m_output.toStdString();
    EXPECT_EQ(Count("TOVARY").toStdString(), "31");
    EXPECT_EQ(Run({"--demo", "--force"}), 0) << m_output.toStdString();
    EXPECT_EQ(Count("TOVARY").toStdString(), "32");

    // Wrong usage exits with 2, apart from the 1 of a refused overwrite.
    for (const QStringList& bad : {QStringList{}, QStringList{"--force"}, QStringList{"--deliveries", "x"},
                                   QStringList{"--demo", "--force", "--if-missing"}}) {
        EXPECT_EQ(Run(bad), 2) << bad.join(' ').toStdString();
    }
}

TEST_F(SkladDbTool, GeneratedDeliveriesAddUpAcrossRuns)
{
    const QString other = m_dir.Path() + "/other/big.fdb";
    ASSERT_EQ(Run({"--demo", "--database", other, "--deliveries", "40000"}), 0) << m_output.toStdString();
    ASSERT_EQ(Run({"--deliveries", "100", "--database", other}), 0) << m_output.toStdString();
    fbtest::RawConnection raw(other);
    // 42 demo rows, 40000 from the first run and 100 from the second: 40142.
    EXPECT_EQ(raw.Scalar("select count(*) from PRODUCTION").toString().toStdString(), "40142");
    EXPECT_EQ(
        raw.Scalar("select count(*) from PRODUCTION where KOLIC is null or DATPOST is null").toString().toStdString(),
        "0");
    EXPECT_FALSE(QFileInfo::exists(Path())); // --database leaves the program's store alone
}

} // namespace
