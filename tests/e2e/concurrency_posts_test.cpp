// Two copies of the program post overlapping edits to the same 50 deliveries on one server at
// the same time: this process and a child (this executable, running only the child case), each
// through the main window's own components, 500 posts of three rows each. A trigger keeps an
// audit of every committed update, so that afterwards we know exactly what reached the server:
// every post reported as saved is there with all its rows, every post reported as not saved left
// nothing, each row ends with the last value saved to it, and every refusal is an update conflict
// (a lock held by the other, or a row the other changed since it was read here) that failed at
// once.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/db/fb/DatabaseError.h"
#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/support/BoxWatcher.h"
#include "ui/Unit1.h"

namespace {

constexpr int kRows = 50;   // KODTOV 1..50 of supplier 7000
constexpr int kPosts = 500; // per client
constexpr int kRowsPerPost = 3;
constexpr int kSupplier = 7000;

struct Outcome {
    int posts = 0;
    int saved = 0;
    int conflicts = 0;
    QStringList other; // failures that are not update conflicts
    qint64 slowestConflictMs = 0;
    QSet<qint64> savedValues;
    QSet<qint64> unsavedValues;
};

// One client's loop: each post sets KOLIC of three distinct rows to values nobody else uses
// (client * 10^7 + post * 10 + k), applies both datasets as the button does, and on failure
// discards the changes as the button does. Output lines "S value" and "N value" tell the parent.
Outcome PostLoop(TForm1& form, int client, FILE* report)
{
    Outcome out;
    TIBQuery* q = form.IBQuery1;
    std::mt19937 rng(static_cast<unsigned>(client * 7919 + 1));
    // Where each of our rows is in the dataset.
    QHash<int, int> rowOf;
    for (q->First(); !q->Eof(); q->Next()) {
        if (q->FieldByName("KODPOSTAVSC")->AsLargeInt() == kSupplier) {
            rowOf.insert(static_cast<int>(q->FieldByName("KODTOV")->AsLargeInt()), q->CurrentRow());
        }
    }
    EXPECT_EQ(rowOf.size(), kRows);
    QElapsedTimer budget;
    budget.start();
    for (int post = 0; post < kPosts && budget.elapsed() < 120000; ++post) {
        QList<qint64> values;
        QSet<int> picked;
        while (picked.size() < kRowsPerPost) {
            picked.insert(1 + static_cast<int>(rng() % kRows));
        }
        int k = 0;
        for (int kodtov : picked) {
            const qint64 value = client * 10000000LL + post * 10LL + k++;
            q->MoveTo(rowOf.value(kodtov));
            q->Edit();
            q->FieldByName("KOLIC")->SetValue(value);
            q->Post();
            values << value;
        }
        QElapsedTimer t;
        t.start();
        bool saved = false;
        try {
            form.IBDatabase1->ApplyUpdates({form.IBQuery1, form.IBTable1});
            saved = true;
        } catch (const DatabaseError& e) {
            // a lock held by the other's uncommitted post, or a row the other changed since it
            // was read here: both a serialization failure
            if (e.SqlState() == "40001") {
                ++out.conflicts;
                out.slowestConflictMs = std::max(out.slowestConflictMs, t.elapsed());
            } else {
                out.other << QString::fromUtf8(e.what());
            }
        } catch (const std::exception& e) {
            out.other << QString::fromUtf8(e.what());
        }
        if (!saved) {
            q->CancelUpdates();
            form.IBTable1->CancelUpdates();
        }
        ++out.posts;
        out.saved += saved ? 1 : 0;
        for (qint64 v : values) {
            (saved ? out.savedValues : out.unsavedValues).insert(v);
            if (report) {
                std::fprintf(report, "%c %lld\n", saved ? 'S' : 'N', static_cast<long long>(v));
            }
        }
    }
    if (report) {
        std::fprintf(report, "C %d %lld\n", out.conflicts, static_cast<long long>(out.slowestConflictMs));
        for (const QString& o : out.other) {
            std::fprintf(report, "E %s\n", o.toUtf8().constData());
        }
        std::fflush(report);
    }
    return out;
}

TEST(Concurrency, TwoProgramsPostingOverlappingEditsLoseNothingAndWriteNothingUnsaved)
{
    reltest::ServedStore store;
    {
        auto raw = store.Connect();
        raw->Execute("execute block as declare i int = 1; begin while (i <= 50) do begin "
                     "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (:i, 7000, 0); "
                     "i = i + 1; end end");
        raw->Execute("create table AUDIT_KOLIC (ID bigint not null, KODTOV smallint, KOLIC integer)");
        raw->Execute("create sequence AUDIT_ID");
        raw->Execute("create trigger AUDIT_KOLIC_AU for PRODUCTION after update as begin "
                     "insert into AUDIT_KOLIC values (next value for AUDIT_ID, new.KODTOV, new.KOLIC); end");
    }

    fbtest::BoxWatcher boxes;
    TForm1 form;

    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SKLAD_TEST_CHILD", "1"); // SKLAD_DRIVE_C and ISC_PASSWORD are inherited
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=Concurrency.DISABLED_Child", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray childOut;
    for (int i = 0; i < 300 && !childOut.contains("READY"); ++i) {
        child.waitForReadyRead(100);
        childOut += child.readAllStandardOutput();
    }
    ASSERT_TRUE(childOut.contains("READY")) << childOut.toStdString() << child.readAllStandardError().toStdString();

    const Outcome mine = PostLoop(form, 1, nullptr);
    ASSERT_TRUE(child.waitForFinished(180000));
    childOut += child.readAllStandardOutput();
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();

    Outcome theirs;
    for (const QByteArray& line : childOut.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 2) {
            continue;
        }
        if (parts[0] == "S") {
            theirs.savedValues.insert(parts[1].toLongLong());
        } else if (parts[0] == "N") {
            theirs.unsavedValues.insert(parts[1].toLongLong());
        } else if (parts[0] == "C" && parts.size() == 3) {
            theirs.conflicts = parts[1].toInt();
            theirs.slowestConflictMs = parts[2].toLongLong();
        } else if (parts[0] == "E") {
            theirs.other << QString::fromUtf8(line.mid(2));
        }
    }
    EXPECT_EQ(mine.posts, kPosts);
    EXPECT_EQ(theirs.savedValues.size() + theirs.unsavedValues.size(), kPosts * kRowsPerPost);
    EXPECT_TRUE(mine.other.isEmpty()) << mine.other.join('\n').toStdString();
    EXPECT_TRUE(theirs.other.isEmpty()) << theirs.other.join('\n').toStdString();
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();

    // What the server committed, in commit order per row.
    auto raw = store.Connect();
    QSet<qint64> committed;
    QHash<int, qint64> lastCommitted;
    for (const QVariantList& row : raw->Query("select KODTOV, KOLIC from AUDIT_KOLIC order by ID")) {
        committed.insert(row[1].toLongLong());
        lastCommitted.insert(row[0].toInt(), row[1].toLongLong());
    }
    const QSet<qint64> saved = mine.savedValues + theirs.savedValues;
    const QSet<qint64> unsaved = mine.unsavedValues + theirs.unsavedValues;
    EXPECT_EQ(committed.size(), saved.size());
    EXPECT_TRUE((saved - committed).isEmpty())
        << (saved - committed).size() << " saved values never reached the server";
    EXPECT_TRUE((committed & unsaved).isEmpty()) << (committed & unsaved).size() << " unsaved values are on the server";
    for (const QVariantList& row : raw->Query("select KODTOV, KOLIC from PRODUCTION where KODPOSTAVSC = 7000")) {
        const int kodtov = row[0].toInt();
        if (lastCommitted.contains(kodtov)) {
            EXPECT_EQ(row[1].toLongLong(), lastCommitted.value(kodtov)) << "row " << kodtov;
        }
    }
    // The posts did meet: some were refused, each at once.
    EXPECT_GT(mine.conflicts + theirs.conflicts, 0);
    EXPECT_LT(std::max(mine.slowestConflictMs, theirs.slowestConflictMs), 10000);
    std::printf("posts %d + %d, saved %d + %d, conflicts %d + %d, slowest conflict %lld ms, audit rows %lld\n",
                mine.posts, kPosts, mine.saved, static_cast<int>(theirs.savedValues.size() / kRowsPerPost),
                mine.conflicts, theirs.conflicts,
                static_cast<long long>(std::max(mine.slowestConflictMs, theirs.slowestConflictMs)),
                static_cast<long long>(committed.size()));
}

TEST(Concurrency, DISABLED_Child)
{
    if (!std::getenv("SKLAD_TEST_CHILD") || !std::getenv("SKLAD_DRIVE_C")) {
        GTEST_SKIP() << "run by TwoProgramsPostingOverlappingEditsLoseNothingAndWriteNothingUnsaved";
    }
    TForm1 form;
    std::fputs("READY\n", stdout);
    std::fflush(stdout);
    PostLoop(form, 2, stdout);
}

} // namespace
