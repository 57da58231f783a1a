// The program itself killed (SIGKILL) in the middle of a post, on the embedded engine: a child
// process (this executable, running only the child case) opens the main window on the store,
// posts a large batch of new deliveries and is killed at chosen points of the apply: the child
// tells its progress every 1 000 rows and stops at the point it is given (rows written, the
// commit begun, the post done) until the kill comes, so that where the kill lands does not
// depend on the machine's speed. The store stays sound
// (gfix -v -full finds nothing) and holds none of the batch, unless the kill came after the commit.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/db/deployment/DeploymentSettings.h"
#include "platform/core/Progress.h"
#include "tests/support/DeliveryBatch.h"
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

    // Killed soon after the apply starts, in its middle, with every row written just before the
    // commit, and (to show that the count below sees a batch) after the commit.
    struct Point {
        const char* stopAt; // SKLAD_TEST_STOP_AT: rows written, "commit" or "applied"
        const char* mark;   // the line the child prints when it stops there
        int expectedAdded;
    };
    const Point points[] = {{"1000", "STOPPED 1000 of 100000", 0},
                            {"50000", "STOPPED 50000 of 100000", 0},
                            {"commit", "STOPPED COMMIT 100000 of 100000", 0},
                            {"applied", "STOPPED APPLIED 100000 of 100000", kBatch}};
    for (const Point& point : points) {
        SCOPED_TRACE(point.mark);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SKLAD_TEST_CHILD", "1");
        env.insert("SKLAD_TEST_STOP_AT", point.stopAt);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=FaultProcess.DISABLED_Child", "--gtest_also_run_disabled_tests"});
        ASSERT_TRUE(child.waitForStarted(10000));
        // Waits for the mark, not for a time: the bound only ends a child that is stuck.
        QByteArray output;
        const QDeadlineTimer stuck(300000);
        while (!output.contains(point.mark) && child.state() != QProcess::NotRunning && !stuck.hasExpired()) {
            child.waitForReadyRead(static_cast<int>(stuck.remainingTime()));
            output += child.readAll();
        }
        ASSERT_TRUE(output.contains(point.mark)) << output.toStdString();
        child.kill(); // SIGKILL
        ASSERT_TRUE(child.waitForFinished(10000));
        output += child.readAll();

        fbtest::RawConnection c(store.Path());
        const int added = c.Scalar("select count(*) from PRODUCTION where KODPOSTAVSC >= 1000000").toInt();
        std::printf("killed at \"%s\": the store holds %d of the batch's rows\n", point.mark, added);
        std::fflush(stdout);
        // All or nothing; and nothing unless the child had committed.
        EXPECT_EQ(added, point.expectedAdded) << output.toStdString();
        if (point.expectedAdded == 0) {
            EXPECT_EQ(c.Query("select * from PRODUCTION order by KODTOV, KODPOSTAVSC"), before);
        } else {
            c.Execute("delete from PRODUCTION where KODPOSTAVSC >= 1000000");
        }
    }
    EXPECT_EQ(ValidationErrors(store.Path()).toStdString(), "");
}

TEST(FaultProcess, DISABLED_Child)
{
    // Only ever on the parent's temporary store, never on a store of the machine's own.
    if (!std::getenv("SKLAD_TEST_CHILD") || !std::getenv("SKLAD_DRIVE_C")) {
        GTEST_SKIP() << "run by ProgramKilledDuringAnApplyLeavesNothingAndASoundFile";
    }
    // Killed with the parent, should the parent end before it kills.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const char* stopAt = std::getenv("SKLAD_TEST_STOP_AT");
    const std::string stop = stopAt ? stopAt : "";

    // Tells its progress every 1 000 rows written, stops where it is told and waits for the kill.
    class StopAt : public progress::Handler {
    public:
        explicit StopAt(std::string stop) : m_stop(std::move(stop)) {}
        void Begin(progress::Work work, std::size_t total) override
        {
            if (work == progress::Work::Post) {
                m_total = total;
            } else if (work == progress::Work::Commit && m_stop == "commit") {
                StopHere("STOPPED COMMIT");
            }
        }
        bool Step(std::size_t done) override
        {
            m_done = done;
            if (done % 1000 == 0) {
                std::printf("APPLYING %zu of %zu\n", done, m_total);
                std::fflush(stdout);
            }
            if (m_stop == std::to_string(done)) {
                StopHere("STOPPED");
            }
            return true;
        }
        void End() override {}
        void StopHere(const char* what) const
        {
            std::printf("%s %zu of %zu\n", what, m_done, m_total);
            std::fflush(stdout);
            for (;;) {
                ::pause();
            }
        }

    private:
        std::string m_stop;
        std::size_t m_total = 0;
        std::size_t m_done = 0;
    };

    TForm1 form;
    // The batch is typed in by the dataset directly: the grid would repaint on every row.
    form.DataSource1->SetDataSet(nullptr);
    fbtest::AppendDeliveries(*form.IBQuery1, kBatch, 1000000);
    StopAt handler(stop);
    progress::SetHandler(&handler);
    form.IBDatabase1->ApplyUpdates({form.IBQuery1, form.IBTable1});
    handler.StopHere("STOPPED APPLIED");
}

} // namespace
