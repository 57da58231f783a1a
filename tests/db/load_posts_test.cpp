// Many tills posting at once on one server, each its own process and attachment, through the
// data layer as the window posts: the deliveries query with cached updates and ApplyUpdates. An
// audit trigger on the server records every committed change of a quantity, with the row's value
// before it; each till's ledger says what it was told of each post. Held against each other:
// - the sum of the quantities is the start plus every change told committed;
// - every post told committed is on the server, each of its rows raised by exactly the delta the
//   till added to the value it read (a row written over another till's change shows another);
// - no post told failed left anything on the server, and nothing is there that no till was told.
//
// The suite's run is short. A longer one on demand: SKLAD_LOAD_TILLS (default 4) and
// SKLAD_LOAD_SECONDS (default: 150 posts per till instead of a duration).

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <iostream>
#include <map>
#include <vector>

#include "tests/db/dataset_fixture.h"

namespace {

constexpr int kRows = 12;   // few rows, so that the tills meet on them all the time
constexpr int kStart = 100; // every row's quantity at the start

struct Post {
    bool ok = false;
    std::map<int, int> deltas; // supplier -> delta
};

int EnvNumber(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

TEST(LoadPosts, EveryTillIsToldTheTruthAndNoUpdateIsLost)
{
    fbtest::FbServer server;
    fbtest::StoreDatabase store(false);
    const QString location = server.Location(store.Path());
    fbtest::RawConnection raw(location, server.Password());
    raw.Execute(QStringLiteral("execute block as declare i integer = 0; begin while (i < %1) do begin "
                               "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (1, :i, %2); "
                               "i = i + 1; end end")
                    .arg(kRows)
                    .arg(kStart));
    raw.Execute("create table AUDIT (POST integer, KODPOSTAVSC integer, OLD_KOLIC integer, NEW_KOLIC integer)");
    raw.Execute("create trigger PRODUCTION_AUDIT for PRODUCTION after update as begin "
                "insert into AUDIT values (new.SROKREAL, new.KODPOSTAVSC, old.KOLIC, new.KOLIC); end");

    const int tills = EnvNumber("SKLAD_LOAD_TILLS", 4);
    const int seconds = EnvNumber("SKLAD_LOAD_SECONDS", 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_PASSWORD"), QString::fromStdString(server.Password()));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int t = 1; t <= tills; ++t) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        QStringList args{location, QString::number(t), QStringLiteral("150"), QString::number(1000 + t)};
        if (seconds > 0) {
            args << QString::number(seconds);
        }
        p->start(QStringLiteral(SKLAD_BINARY_DIR "/bin/db_load_till"), args);
        ASSERT_TRUE(p->waitForStarted()) << p->errorString().toStdString();
        runs.push_back(std::move(p));
    }

    // the ledger: what each till was told of each post
    std::map<long, Post> ledger;
    for (auto& p : runs) {
        ASSERT_TRUE(p->waitForFinished(-1));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        for (const QByteArray& line : p->readAllStandardOutput().split('\n')) {
            const QList<QByteArray> w = line.split(' ');
            if (w.size() < 4 || w[0] != "post") {
                continue;
            }
            Post& post = ledger[w[1].toLong()];
            post.ok = w[2] == "ok";
            for (qsizetype i = 4; i < w.size(); ++i) {
                const QList<QByteArray> change = w[i].split(':');
                post.deltas[change[0].toInt()] = change[1].toInt();
            }
            EXPECT_EQ(static_cast<int>(post.deltas.size()), w[3].toInt()) << line.toStdString();
        }
    }

    long long told = 0;
    int committed = 0;
    for (const auto& [number, post] : ledger) {
        if (post.ok) {
            ++committed;
            for (const auto& [supplier, delta] : post.deltas) {
                told += delta;
            }
        }
    }
    const long long sum = raw.Scalar("select sum(KOLIC) from PRODUCTION").toLongLong();
    EXPECT_EQ(sum, static_cast<long long>(kRows) * kStart + told)
        << "the quantities differ from every change told committed";

    // each audited change against the post it belongs to
    std::map<long, std::map<int, int>> audited;
    int lost = 0;
    for (const QVariantList& row : raw.Query("select POST, KODPOSTAVSC, OLD_KOLIC, NEW_KOLIC from AUDIT")) {
        const long number = row[0].toString().toLong();
        const int supplier = row[1].toInt();
        const int delta = row[3].toInt() - row[2].toInt();
        audited[number][supplier] = delta;
        const auto it = ledger.find(number);
        if (it == ledger.end() || !it->second.ok) {
            ADD_FAILURE() << "post " << number << " is on the server, but its till was "
                          << (it == ledger.end() ? "told nothing" : "told it failed");
            continue;
        }
        const auto d = it->second.deltas.find(supplier);
        if (d == it->second.deltas.end() || d->second != delta) {
            ++lost; // written over a value it had not read: another till's change is gone
        }
    }
    EXPECT_EQ(lost, 0) << "rows written over another till's committed change";
    for (const auto& [number, post] : ledger) {
        if (post.ok) {
            EXPECT_EQ(audited[number].size(), post.deltas.size()) << "post " << number << " told committed";
        }
    }
    std::cout << "load: " << tills << " tills, " << ledger.size() << " posts, " << committed << " committed, "
              << ledger.size() - committed << " refused, " << lost << " lost updates" << std::endl;
    EXPECT_GT(committed, 0);
    EXPECT_LT(committed, static_cast<int>(ledger.size())) << "the tills never met on a row";
}

} // namespace
