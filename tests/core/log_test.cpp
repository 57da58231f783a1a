// The administrator's log: where it is, who may read it, what it never holds, and its cap.
#include "platform/core/Log.h"
#include "platform/core/Secrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/ScopedEnv.h"

namespace {

// Permission bits of the path itself: lstat does not follow a symlink, so a link would report its
// own mode. If the call fails, the expectation is recorded and the zeroed st gives 0, which
// matches none of the modes checked below.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// A file that cannot be opened reads as an empty string, so a check that some text is absent needs
// a second check that the event was written.
QString Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class LogTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from dir, so it must be declared after it; it is also destroyed first, before the
    // directory is removed.
    fbtest::ScopedEnv state{"XDG_STATE_HOME", QFile::encodeName(dir.path())};
    // The cap is static state of Log and outlives a test, so the 4000 set by CappedByRotation must
    // not reach the tests after it.
    void TearDown() override { Log::SetMaxBytes(0); }
};

TEST_F(LogTest, OneBlockPerEventOnlyTheUserCanRead)
{
    EXPECT_EQ(Log::Path(), dir.path() + "/sklad/sklad.log");
    Log::SetStore("C:\\dbase1\\VARNOSTEL.GDB -> /srv/C/dbase1/VARNOSTEL.GDB");
    Log::Write("Ошибка", {"первая строка\nвторая строка", "коды 1, 2"});
    Log::Write("Запуск не удался");

    const QStringList lines = Read(Log::Path()).split('\n', Qt::SkipEmptyParts);
    // The first event gives a head and three indented lines, because the line break inside its
    // first detail splits it in two; the second event is a head alone.
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    const QString head =
        QString("pid %1 store C:\\dbase1\\VARNOSTEL.GDB -> /srv/C/dbase1/VARNOSTEL.GDB: Ошибка").arg(::getpid());
    EXPECT_TRUE(lines[0].endsWith(head)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].startsWith(QDate::currentDate().toString(Qt::ISODate))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "    первая строка");
    EXPECT_EQ(lines[2], "    вторая строка");
    EXPECT_EQ(lines[3], "    коды 1, 2");
    EXPECT_TRUE(lines[4].endsWith(": Запуск не удался")) << lines[4].toStdString();

    EXPECT_EQ(ModeOf(Log::Path()), 0600u);
    EXPECT_EQ(ModeOf(dir.path() + "/sklad"), 0700u);

    // a file that someone opened up is closed again at the next event
    ASSERT_EQ(::chmod(QFile::encodeName(Log::Path()).constData(), 0644), 0);
    Log::Write("Ошибка");
    EXPECT_EQ(ModeOf(Log::Path()), 0600u);
}

TEST_F(LogTest, NeverHoldsASecret)
{
    secrets::Add("s3cr3t-Pa55");
    Log::Write("Ошибка", {"login refused for s3cr3t-Pa55 twice: s3cr3t-Pa55"});
    const QString text = Read(Log::Path());
    EXPECT_FALSE(text.contains("s3cr3t-Pa55")) << text.toStdString();
    // Both occurrences are masked, and this match also proves that the event reached the file.
    EXPECT_TRUE(text.contains("login refused for *** twice: ***")) << text.toStdString();
}

TEST_F(LogTest, TheRowsOfAFailedPostAreWrittenAsTheyAre)
{
    // a weak password that is also a value the clerk typed
    secrets::Add("30");
    // The second argument is masked, the third is not. Masking the row text as well would lose the
    // old value 30 and could damage the 130 beside it.
    Log::Write("Изменения не сохранены", {"refused: 30"}, {"PRODUCTION изменена строка KODTOV=1: KOLIC 30 -> 130"});
    const QString text = Read(Log::Path());
    EXPECT_TRUE(text.contains("    refused: ***\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("    PRODUCTION изменена строка KODTOV=1: KOLIC 30 -> 130\n")) << text.toStdString();
}

TEST_F(LogTest, CappedByRotation)
{
    Log::SetMaxBytes(4000);
    const QString line(300, u'x');
    // Forty events of more than 300 bytes come to over 12000, more than two files of 4000 can
    // hold, so rotation has to happen repeatedly.
    for (int i = 0; i < 40; ++i) {
        Log::Write(QString("событие %1").arg(i), {line});
    }
    const QString older = Log::Path() + ".1";
    ASSERT_TRUE(QFileInfo::exists(older));
    EXPECT_LE(QFileInfo(Log::Path()).size(), 4000);
    EXPECT_LE(QFileInfo(older).size(), 4000);
    EXPECT_EQ(ModeOf(older), 0600u);
    // the newest event is in the current file, and nothing of an event is split across files
    EXPECT_TRUE(Read(Log::Path()).contains("событие 39\n")) << Read(Log::Path()).toStdString();
    // Each event has one head and one run of exactly 300 x, so equal counts mean that no head was
    // parted from its detail.
    EXPECT_EQ(Read(Log::Path()).count("событие"), Read(Log::Path()).count(line));
    EXPECT_EQ(Read(older).count("событие"), Read(older).count(line));
}

TEST_F(LogTest, WritesNothingThroughALinkOrIntoAnotherPlace)
{
    // a link planted where the log goes would send the lines elsewhere
    QDir().mkpath(dir.path() + "/sklad");
    // The target does not exist yet: a write that followed the link would create it, and that is
    // what the last check looks for.
    const QString target = dir.path() + "/elsewhere";
    ASSERT_TRUE(QFile::link(target, Log::Path()));
    Log::Write("Ошибка", {"не туда"});
    EXPECT_FALSE(QFileInfo::exists(target));
}

} // namespace
