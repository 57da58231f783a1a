// Memory that runs out while the window reads a million deliveries from a server: the program
// (tests/e2e/helpers/MemoryLimitChild.cpp, the window as the program starts it with a clerk
// played from inside) is limited to a little more address space than it has once its window is
// up, changes one delivery, reads to the last row and posts. However far it gets, it never ends by
// a signal; the clerk is told when the rows stop; and the server holds the change whole or not at
// all, and nothing else (seen from a second attachment).
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "tests/e2e/helpers/ReliabilitySupport.h"

namespace {

constexpr int kRows = 1000000;

// VmSize of a running process, in bytes; 0 when it cannot be read.
long long AddressSpace(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QRegularExpression vm(QStringLiteral("^VmSize:\\s+(\\d+) kB"), QRegularExpression::MultilineOption);
    const auto m = vm.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() * 1024 : 0;
}

TEST(MemoryLimit, AMillionDeliveriesUnderALimitNeverEndByASignalNorLeaveAHalfDonePost)
{
    reltest::ServedStore served(true);
    auto raw = served.Connect();
    raw->Execute(QStringLiteral("execute block as declare i integer = 0; begin while (i < %1) do begin "
                                "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) "
                                "values (1 + mod(:i, 30000), 1000000 + :i / 30000, mod(:i, 490)); "
                                "i = i + 1; end end")
                     .arg(kRows));
    const int total = raw->Scalar("select count(*) from PRODUCTION").toInt();
    // the demo rows come first in the deliveries' grid, and the clerk changes the first of them
    const QString demoRows = QStringLiteral("select KODTOV, KODPOSTAVSC, KOLIC from PRODUCTION "
                                            "where KODPOSTAVSC < 1000000 order by 1, 2");
    const QString generated = QStringLiteral("select count(*) || ' ' || sum(KOLIC) from PRODUCTION "
                                             "where KODPOSTAVSC >= 1000000");
    const QList<QVariantList> demo = raw->Query(demoRows);
    const QString generatedBefore = raw->Scalar(generated).toString();

    for (const int marginMb : {20, 50}) {
        SCOPED_TRACE(marginMb);
        QProcess child;
        child.start(QStringLiteral(SKLAD_BINARY_DIR "/bin/e2e_memory_limit_child"), {});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray out;
        while (!out.contains("READY\n") && child.state() == QProcess::Running) {
            child.waitForReadyRead(1000);
            out += child.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("READY\n")) << child.readAllStandardError().toStdString();

        // The limit, from what the process has with its window up and the first rows read.
        const long long size = AddressSpace(child.processId());
        ASSERT_GT(size, 0);
        const long long limit = size + (static_cast<long long>(marginMb) << 20);
        const rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ASSERT_EQ(::prlimit(static_cast<pid_t>(child.processId()), RLIMIT_AS, &rl, nullptr), 0);
        child.write("GO\n");
        ASSERT_TRUE(child.waitForBytesWritten(10000));

        ASSERT_TRUE(child.waitForFinished(300000))
            << (out + child.readAllStandardOutput()).toStdString() << child.readAllStandardError().toStdString();
        out += child.readAllStandardOutput();
        const QString said = QString::fromUtf8(out);
        const QString err = QString::fromUtf8(child.readAllStandardError());
        std::printf("limit %lld MB (%lld MB at start + %d MB): exit %s %d\n%s", limit >> 20, size >> 20, marginMb,
                    child.exitStatus() == QProcess::NormalExit ? "status" : "by signal", child.exitCode(),
                    said.toStdString().c_str());
        std::fflush(stdout);

        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
        if (child.exitCode() == 0) {
            EXPECT_TRUE(said.contains("ENDED")) << err.toStdString();
        } else {
            EXPECT_EQ(child.exitCode(), 1);
            EXPECT_TRUE(err.contains(QStringLiteral("sklad: недостаточно памяти"))) << err.toStdString();
        }
        // rows that stopped short of the last one were said to
        const auto fetched = QRegularExpression(QStringLiteral("FETCHED (\\d+)")).globalMatch(said);
        int last = 0;
        for (auto it = fetched; it.hasNext();) {
            last = it.next().captured(1).toInt();
        }
        if (last < total) {
            EXPECT_TRUE(said.contains(QStringLiteral("BOX Недостаточно памяти")) || child.exitCode() == 1)
                << said.toStdString();
        }

        // The server: the one change whole, and only if the post said nothing of a failure.
        const auto edited = QRegularExpression(QStringLiteral("EDITED (\\d+) (\\d+) pending")).match(said);
        const bool posted =
            said.contains("POSTED none") && !said.contains(QStringLiteral("BOX Изменения не сохранены"));
        auto other = served.Connect();
        EXPECT_EQ(other->Scalar(generated).toString(), generatedBefore);
        QList<QVariantList> expected = demo;
        if (edited.hasMatch() && posted) {
            for (QVariantList& row : expected) {
                if (row.value(0).toInt() == edited.captured(1).toInt() &&
                    row.value(1).toInt() == edited.captured(2).toInt()) {
                    row[2] = -4242;
                }
            }
        }
        EXPECT_EQ(other->Query(demoRows), expected) << said.toStdString();
        for (const QVariantList& row : demo) { // as before, for the next run
            other->Execute("update PRODUCTION set KOLIC = ? where KODTOV = ? and KODPOSTAVSC = ?",
                           {row[2], row[0], row[1]});
        }
    }
}

// Qt's own work fails to allocate in the middle of a post: the run ends with a line on stderr and
// status 1, not by a signal, and the transaction is rolled back, so none of the batch is stored.
TEST(MemoryLimit, QtRunningOutOfMemoryInAPostEndsTheRunInOrderAndStoresNothing)
{
    reltest::ServedStore served(true);
    auto raw = served.Connect();
    const QList<QVariantList> before = reltest::Contents(*raw);

    QProcess child;
    child.start(QStringLiteral(SKLAD_BINARY_DIR "/bin/e2e_memory_limit_child"), {QStringLiteral("qt-fails-in-post")});
    ASSERT_TRUE(child.waitForFinished(300000));
    const QString said = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(child.exitCode(), 1) << said.toStdString();
    EXPECT_TRUE(said.contains("FAILING")) << said.toStdString();
    EXPECT_FALSE(said.contains("POSTED")) << said.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("sklad: недостаточно памяти, работа прервана"))) << err.toStdString();
    auto other = served.Connect();
    EXPECT_EQ(reltest::Contents(*other), before);
    EXPECT_EQ(other->Scalar("select count(*) from PRODUCTION where KODPOSTAVSC >= 2000000").toInt(), 0);
}

} // namespace
