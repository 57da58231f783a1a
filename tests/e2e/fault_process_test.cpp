// The program itself killed (SIGKILL) in the middle of a post, on the embedded engine: a child
// process (this executable, running only the child case) opens the main window on the store,
// posts a large batch of new deliveries and is killed at several moments while the apply runs.
// The store stays sound (gfix -v -full finds nothing) and holds none of the batch.
#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/db/DeploymentSettings.h"
#include "tests/support/FbTestSupport.h"
#include "ui/Unit1.h"

namespace {

constexpr int kBatch = 100000;

// gfix -v -full: its error lines, empty when the file is sound. Page warnings are not errors:
// a process killed while it extends the file leaves pages allocated and never used (orphans),
// which the next sweep or gfix -mend gives back.
QString ValidationErrors(const QString& path)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("gfix", {"-v", "-full", "-user", "SYSDBA", path});
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return "gfix did not finish";
    }
    QStringList errors;
    for (const QString& line : QString::fromLocal8Bit(p.readAll()).split('\n', Qt::SkipEmptyParts)) {
        if (!line.contains("Summary of validation errors") && !line.contains("warnings")) {
            errors << line.trimmed();
        }
    }
    QString out = errors.join('\n');
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        out += QString("\ngfix exit code %1").arg(p.exitCode());
    }
    return out;
}

TEST(FaultProcess, ProgramKilledDuringAnApplyLeavesNothingAndASoundFile)
{
    // The child and the tools share this process's engine settings and lock folder.
    deployment::PrepareEmbeddedEngine();
    fbtest::StoreDatabase store(true);
    QList<QVariantList> before;
    {
        fbtest::RawConnection c(store.Path());
        before = c.Query("select * from PRODUCTION order by KODTOV, KODPOSTAVSC");
    }

    // Killed soon after the apply starts, in its middle, and late in it.
    int killedWhileApplying = 0;
    for (int delayMs : {20, 300, 900}) {
        SCOPED_TRACE(delayMs);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SKLAD_TEST_CHILD", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=FaultProcess.DISABLED_Child", "--gtest_also_run_disabled_tests"});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray output;
        for (int i = 0; i < 600 && !output.contains("APPLYING"); ++i) {
            child.waitForReadyRead(100);
            output += child.readAll();
            ASSERT_NE(child.state(), QProcess::NotRunning) << output.toStdString();
        }
        ASSERT_TRUE(output.contains("APPLYING")) << output.toStdString();
        QThread::msleep(static_cast<unsigned long>(delayMs));
        child.kill();  // SIGKILL
        ASSERT_TRUE(child.waitForFinished(10000));
        output += child.readAll();
        const bool applied = output.contains("APPLIED");
        killedWhileApplying += applied ? 0 : 1;

        fbtest::RawConnection c(store.Path());
        const int added = c.Scalar("select count(*) from PRODUCTION where KODPOSTAVSC >= 1000000").toInt();
        // All or nothing; and nothing unless the child had finished.
        EXPECT_EQ(added, applied ? kBatch : 0) << output.toStdString();
        if (!applied) {
            EXPECT_EQ(c.Query("select * from PRODUCTION order by KODTOV, KODPOSTAVSC"), before);
        } else {
            c.Execute("delete from PRODUCTION where KODPOSTAVSC >= 1000000");
        }
    }
    EXPECT_GE(killedWhileApplying, 2) << "the kills should land inside the apply";
    EXPECT_EQ(ValidationErrors(store.Path()).toStdString(), "");
}

TEST(FaultProcess, DISABLED_Child)
{
    // Only ever on the parent's temporary store, never on a store of the machine's own.
    if (!std::getenv("SKLAD_TEST_CHILD") || !std::getenv("SKLAD_DRIVE_C")) {
        GTEST_SKIP() << "run by ProgramKilledDuringAnApplyLeavesNothingAndASoundFile";
    }
    TForm1 form;
    TIBQuery* q = form.IBQuery1;
    // The batch is typed in by the dataset directly: the grid would repaint on every row.
    form.DataSource1->SetDataSet(nullptr);
    for (int i = 0; i < kBatch; ++i) {
        q->Append();
        q->FieldByName("KODTOV")->SetValue(i % 30000);
        q->FieldByName("KODPOSTAVSC")->SetValue(1000000 + i / 30000);
        q->FieldByName("KOLIC")->SetValue(i);
        q->Post();
    }
    std::fputs("APPLYING\n", stdout);
    std::fflush(stdout);
    form.IBDatabase1->ApplyUpdates({form.IBQuery1, form.IBTable1});
    std::fputs("APPLIED\n", stdout);
    std::fflush(stdout);
}

} // namespace
