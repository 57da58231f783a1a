// One till of the load test: its own attachment to the store on a server, the deliveries query
// of the window's definition with cached updates, and a loop of posts as a clerk makes them: a few
// deliveries' quantities raised, each row marked with the post's number (SROKREAL), one
// ApplyUpdates, the changes cancelled when it fails. Every post's outcome as the till was told it
// goes to stdout, one line each, for the test to hold against the server's audit:
//   post <number> ok|failed <rows> <supplier>:<delta> ...
//
// usage: db_load_till <location> <till> <posts> <seed> [<seconds>]
// It ends after <posts> posts, or once <seconds> have passed when they are given. The server's
// password comes in ISC_PASSWORD.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/db/dataset_fixture.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: db_load_till <location> <till> <posts> <seed> [<seconds>]\n");
        return 2;
    }
    const QString location = QString::fromLocal8Bit(argv[1]);
    const int till = std::atoi(argv[2]);
    const long posts = std::atol(argv[3]);
    std::mt19937 random(static_cast<std::mt19937::result_type>(std::strtoul(argv[4], nullptr, 10)));
    const long long ms = argc > 5 ? std::atoll(argv[5]) * 1000 : -1;

    try {
        TIBDatabase db;
        TIBTransaction tr;
        TIBUpdateSQL update;
        TIBQuery query;
        fbtest::Configure(db, tr, location);
        db.Open();
        tr.StartTransaction();
        const QJsonObject props = dstest::DefinitionProperties(QStringLiteral("IBUpdateSQL1"));
        update.SetRefreshSQL(dstest::Lines(props, QStringLiteral("RefreshSQL")));
        update.SetModifySQL(dstest::Lines(props, QStringLiteral("ModifySQL")));
        update.SetInsertSQL(dstest::Lines(props, QStringLiteral("InsertSQL")));
        update.SetDeleteSQL(dstest::Lines(props, QStringLiteral("DeleteSQL")));
        query.SetDatabase(&db);
        query.SetTransaction(&tr);
        query.SetSQL(dstest::Lines(dstest::DefinitionProperties(QStringLiteral("IBQuery1")), QStringLiteral("SQL")));
        query.SetUpdateObject(&update);
        query.SetCachedUpdates(true);
        query.Open();
        query.Last();
        const int rows = query.RecordCount();
        const int kolic = query.FieldByName(QStringLiteral("KOLIC"))->Index();
        const int supplier = query.FieldByName(QStringLiteral("KODPOSTAVSC"))->Index();
        std::printf("ready %d rows\n", rows);
        std::fflush(stdout);

        QElapsedTimer clock;
        clock.start();
        for (long p = 1; ms >= 0 ? clock.elapsed() < ms : p <= posts; ++p) {
            const long number = static_cast<long>(till) * 1000000L + p;
            // one to three distinct rows, each raised by 1 to 9
            std::vector<int> picked;
            const int count = 1 + static_cast<int>(random() % 3);
            while (static_cast<int>(picked.size()) < count) {
                const int r = static_cast<int>(random() % static_cast<unsigned>(rows));
                if (std::find(picked.begin(), picked.end(), r) == picked.end()) {
                    picked.push_back(r);
                }
            }
            std::string changes;
            for (const int r : picked) {
                const int delta = 1 + static_cast<int>(random() % 9);
                query.MoveTo(r);
                const int now = query.Value(r, kolic).toInt();
                query.FieldByName(QStringLiteral("KOLIC"))->SetText(QString::number(now + delta));
                query.FieldByName(QStringLiteral("SROKREAL"))->SetText(QString::number(number));
                query.Post();
                changes += " " + std::to_string(query.Value(r, supplier).toInt()) + ":" + std::to_string(delta);
            }
            bool saved = false;
            try {
                db.ApplyUpdates({&query});
                saved = true;
            } catch (const DatabaseError&) {
                query.CancelUpdates();
            }
            std::printf("post %ld %s %d%s\n", number, saved ? "ok" : "failed", count, changes.c_str());
            std::fflush(stdout);
        }
        query.Close();
        tr.Commit();
        db.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "till %d: %s\n", till, e.what());
        return 1;
    }
    return 0;
}
