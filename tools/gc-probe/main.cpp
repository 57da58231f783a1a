// sklad-gc-probe: posts the same kind of edit many times through the main window's own
// components, once with one window kept open for the whole run (as a till runs all day) and
// once with the window closed and opened again every N posts, and reports what each leaves in
// the store: the file size, the record versions the engine could not collect, the header's
// oldest transaction markers, and the time of a full read of the deliveries.
//
//   sklad-gc-probe [--posts 10000] [--restart-every 100] [--rows 10000] [--folder DIR]
//
// Runs on the embedded engine in a folder of its own (removed at the end unless --folder is
// given). Needs isql-fb and fbstat (firebird3.0-utils) and gfix.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/db/fb/DatabaseError.h"
#include "platform/db/deployment/DeploymentSettings.h"
#include "ui/Unit1.h"

namespace {

QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

QString RunTool(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!input.isEmpty()) {
        p.write(input);
    }
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QString text = QString::fromLocal8Bit(p.readAll());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        throw std::runtime_error((program + " failed: " + text).toStdString());
    }
    return text;
}

QByteArray Resource(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(("cannot read " + name).toStdString());
    }
    return f.readAll();
}

// The store with its demo rows and `rows` more deliveries, at path.
void CreateStore(const QString& path, int rows)
{
    QDir().mkpath(QFileInfo(path).path());
    QByteArray sql = "SET SQL DIALECT 3;\nCREATE DATABASE '" + QFile::encodeName(path) +
        "' USER 'SYSDBA' PAGE_SIZE 16384 DEFAULT CHARACTER SET WIN1251;\n";
    sql += Resource(":/store/store.sql");
    sql += Resource(":/store/demo.sql");
    sql += "COMMIT;\nSET TERM ^;\nEXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN\n"
           "  WHILE (i < " +
        QByteArray::number(rows) +
        ") DO BEGIN\n"
        "    INSERT INTO PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC, DATPOST, SROKREAL)\n"
        "      VALUES (1000 + :i / 1000, 100000 + MOD(:i, 1000), MOD(:i, 500), DATE '2024-01-01' + MOD(:i, 365), 30);\n"
        "    i = i + 1;\n  END\nEND^\nSET TERM ;^\nCOMMIT;\n";
    RunTool("isql-fb", {"-q", "-b", "-ch", "UTF8"}, sql);
}

struct Header {
    qint64 oldest = 0, oldestActive = 0, oldestSnapshot = 0, next = 0;
};

Header ReadHeader(const QString& path)
{
    const QString text = RunTool("fbstat", {"-h", path});
    Header h;
    auto value = [&](const char* label) {
        const QRegularExpression re(QString::fromLatin1(label) + QStringLiteral("\\s+(\\d+)"));
        const QRegularExpressionMatch m = re.match(text);
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    };
    h.oldest = value("Oldest transaction");
    h.oldestActive = value("Oldest active");
    h.oldestSnapshot = value("Oldest snapshot");
    h.next = value("Next transaction");
    return h;
}

// Record versions of PRODUCTION that are not the newest: what garbage collection would remove.
qint64 BackVersions(const QString& path)
{
    const QString text = RunTool("fbstat", {"-r", "-t", "PRODUCTION", path});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("total versions:\\s*(\\d+)")).match(text);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Milliseconds for a full read of the deliveries on a connection of its own: the best of 5.
double TimeFullRead()
{
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        TIBDatabase db;
        TIBTransaction tr;
        tr.SetParams({"read_committed", "rec_version", "nowait"});
        tr.SetDefaultDatabase(&db);
        db.SetDatabaseName(QStringLiteral("C:\\dbase1\\VARNOSTEL.GDB"));
        db.SetParams({"user_name=SYSDBA", "password=", "lc_ctype=WIN1251"});
        db.SetDefaultTransaction(&tr);
        db.SetConnected(true);
        tr.SetActive(true);
        TIBQuery q;
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        q.SetSQL({"select * from production"});
        QElapsedTimer t;
        t.start();
        q.Open();
        q.Last();
        best = std::min(best, t.nsecsElapsed() / 1e6);
        q.Close();
        tr.SetActive(false);
        db.SetConnected(false);
    }
    return best;
}

struct Figures {
    QString name;
    double postsPerSecondFirst = 0, postsPerSecondLast = 0;
    Header whileOpen;
    qint64 versionsWhileOpen = 0;
    double readWhileOpen = 0;
    Header afterClose;
    qint64 versionsAfterSweep = 0;
    double readAfterSweep = 0;
    qint64 bytes = 0;
};

// One post, the way the till's user makes it: edit a delivery's quantity in the upper grid,
// post the row, press "Обновить на сервере" (the apply of both datasets, then the reread of the
// reference table).
void PostOne(TForm1& w, int row, int value)
{
    TIBQuery* q = w.IBQuery1;
    q->MoveTo(row);
    q->Edit();
    q->FieldByName(QStringLiteral("KOLIC"))->SetText(QString::number(value));
    q->Post();
    w.IBDatabase1->ApplyUpdates({w.IBQuery1, w.IBTable1});
    w.IBTable1->SetActive(false);
    w.IBTable1->SetActive(true);
}

Figures RunCase(const QString& name, const QString& folder, int rows, int posts, int restartEvery)
{
    const QString driveC = folder + "/" + name + "/C";
    const QString path = driveC + "/dbase1/VARNOSTEL.GDB";
    ::setenv("SKLAD_DRIVE_C", QFile::encodeName(driveC).constData(), 1);
    CreateStore(path, rows);

    Figures f;
    f.name = name;
    auto window = std::make_unique<TForm1>();
    window->IBQuery1->Last();
    const int rowCount = window->IBQuery1->RecordCount();
    const int block = std::max(1, posts / 10);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < posts; ++i) {
        if (restartEvery > 0 && i > 0 && i % restartEvery == 0) {
            window.reset();
            window = std::make_unique<TForm1>();
        }
        // Spread over the rows read, as a day's work spreads over the deliveries.
        PostOne(*window, static_cast<int>((static_cast<long long>(i) * 7919) % rowCount), i % 1000);
        if ((i + 1) % block == 0) {
            const double rate = block / (t.nsecsElapsed() / 1e9);
            if (i + 1 == block) {
                f.postsPerSecondFirst = rate;
            }
            f.postsPerSecondLast = rate;
            t.restart();
        }
    }
    f.whileOpen = ReadHeader(path);
    f.versionsWhileOpen = BackVersions(path);
    f.readWhileOpen = TimeFullRead();
    window.reset(); // the till closes for the night
    f.afterClose = ReadHeader(path);
    RunTool("gfix", {"-sweep", "-user", "SYSDBA", path});
    f.versionsAfterSweep = BackVersions(path);
    f.readAfterSweep = TimeFullRead();
    f.bytes = QFileInfo(path).size();
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    // The store's schema and demo rows are resources of a static library: keep them linked in.
    Q_INIT_RESOURCE(store);
    if (!std::getenv("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Old row versions left by a till that stays open, against one restarted every N posts.");
    parser.addHelpOption();
    parser.addOption({"posts", "posts per case", "n", "10000"});
    parser.addOption({"restart-every", "posts between restarts in the second case", "n", "100"});
    parser.addOption({"rows", "deliveries added to the demo rows", "n", "10000"});
    parser.addOption({"folder", "keep the stores in this folder", "dir"});
    parser.process(app);
    const int posts = parser.value("posts").toInt();
    const int restartEvery = parser.value("restart-every").toInt();
    const int rows = parser.value("rows").toInt();

    std::optional<QTemporaryDir> temp;
    QString folder = parser.value("folder");
    if (folder.isEmpty()) {
        temp.emplace(QDir::tempPath() + "/sklad-gc-probe-XXXXXX");
        folder = temp->path();
    }
    ::unsetenv("ISC_PASSWORD");
    // The tools run as children and must share this process's engine settings and lock folder.
    deployment::PrepareEmbeddedEngine();

    try {
        const Figures cases[] = {
            RunCase("kept-open", folder, rows, posts, 0),
            RunCase(QString("restarted-every-%1").arg(restartEvery), folder, rows, posts, restartEvery),
        };
        out() << "posts: " << posts << ", deliveries: " << rows << " + demo rows, embedded engine, page size 16384\n\n";
        out() << QString("%1 %2 %3 %4 %5 %6 %7 %8 %9\n")
                     .arg("case", -22)
                     .arg("posts/s first", 14)
                     .arg("posts/s last", 13)
                     .arg("OIT/OAT/OST/next while open", 30)
                     .arg("back versions", 14)
                     .arg("read ms", 8)
                     .arg("after sweep: versions", 22)
                     .arg("read ms", 8)
                     .arg("file MB", 8);
        for (const Figures& f : cases) {
            const QString header = QString("%1/%2/%3/%4")
                                       .arg(f.whileOpen.oldest)
                                       .arg(f.whileOpen.oldestActive)
                                       .arg(f.whileOpen.oldestSnapshot)
                                       .arg(f.whileOpen.next);
            out() << QString("%1 %2 %3 %4 %5 %6 %7 %8 %9\n")
                         .arg(f.name, -22)
                         .arg(f.postsPerSecondFirst, 14, 'f', 0)
                         .arg(f.postsPerSecondLast, 13, 'f', 0)
                         .arg(header, 30)
                         .arg(f.versionsWhileOpen, 14)
                         .arg(f.readWhileOpen, 8, 'f', 1)
                         .arg(f.versionsAfterSweep, 22)
                         .arg(f.readAfterSweep, 8, 'f', 1)
                         .arg(f.bytes / 1048576.0, 8, 'f', 1);
        }
        out().flush();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sklad-gc-probe: %s\n", e.what());
        return 1;
    }
    return 0;
}
