/*
 * Times the program's own data path and, in child processes, its real main window. Without
 * SKLAD_BENCH_OURS it shrinks to stubs that give no contender and exit status 3. Otherwise the
 * window definition is parsed once and every OursSession is built from it; the contender's timed
 * methods each open the query on a fresh session and throw when the result is not what they
 * expect. The two child entry points create Form1 instead and run the event loop until the main
 * window closes, with the figures printed on stdout.
 */
#include "bench/OursContender.h"

#ifndef SKLAD_BENCH_OURS

namespace bench {

std::unique_ptr<Contender> MakeOursContender()
{
    return nullptr;
}

void PrepareEngine() {}

int RunProgramStartupChild(int, char**)
{
    return 3;
}

int RunProgramWindowChild(int, char**)
{
    // Not one of the statuses the full build's window child returns (0 done, 1 an exception, 2
    // wrong arguments), so a caller can tell it apart.
    return 3;
}

} // namespace bench

#else

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDate>
#include <QFile>
#include <QKeyEvent>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// Profiling the press alone (valgrind --tool=callgrind --collect-atstart=no) where valgrind's
// headers are installed; nothing otherwise.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "bench/ChildLink.h"
#include "bench/FirstPaint.h"
#include "bench/FirstPixels.h"
#include "bench/Timing.h"
#include "platform/db/deployment/DeploymentSettings.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/dataset/TIBQuery.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/db/dataset/TIBUpdateSQL.h"
#include "platform/gui/TApplication.h"
#include "platform/gui/TDBGrid.h"
#include "platform/gui/TDataSource.h"
#include "platform/gui/GridView.h"
#include "platform/gui/TForm.h"
#include "ui/Unit1.h"

namespace bench {

namespace {

// The settings of the connection, the transaction and the deliveries dataset, as the main
// window's definition has them.
struct Definition {
    QStringList databaseParams;
    QStringList transactionParams;
    QStringList sql;
    int bufferChunks = 1000;
    QStringList refresh, modify, insert, remove;
};

// A property that is absent or not an array gives an empty list, which TheDefinition relies on
// when it tests for missing SQL.
QStringList Lines(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& line : v.toArray()) {
        out << line.toString();
    }
    return out;
}

const Definition& TheDefinition()
{
    // Parsed on the first call and shared by reference from then on. If the lambda throws, the
    // static stays uninitialised and the next call reads the resource again.
    static const Definition def = [] {
        QFile f(QStringLiteral(":/data/Unit1.data.json"));
        if (!f.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("the window definition resource :/data/Unit1.data.json is missing");
        }
        const QJsonArray components = QJsonDocument::fromJson(f.readAll()).object().value("components").toArray();
        Definition d;
        for (const QJsonValue& c : components) {
            const QString name = c.toObject().value("name").toString();
            const QJsonObject p = c.toObject().value("properties").toObject();
            if (name == QLatin1String("IBDatabase1")) {
                d.databaseParams = Lines(p.value("Params"));
            } else if (name == QLatin1String("IBTransaction1")) {
                d.transactionParams = Lines(p.value("Params"));
            } else if (name == QLatin1String("IBQuery1")) {
                d.sql = Lines(p.value("SQL"));
                d.bufferChunks = p.value("BufferChunks").toInt(1000);
            } else if (name == QLatin1String("IBUpdateSQL1")) {
                d.refresh = Lines(p.value("RefreshSQL"));
                d.modify = Lines(p.value("ModifySQL"));
                d.insert = Lines(p.value("InsertSQL"));
                d.remove = Lines(p.value("DeleteSQL"));
            }
        }
        if (d.sql.isEmpty() || d.insert.isEmpty()) {
            throw std::runtime_error("the window definition has no deliveries dataset");
        }
        return d;
    }();
    return def;
}

// The connection, the shared transaction and the deliveries dataset, set up as the window's
// definition sets them. Torn down dataset first, connection last.
class OursSession {
public:
    explicit OursSession(const StoreLocation& where)
    {
        const Definition& def = TheDefinition();
        m_database = std::make_unique<TIBDatabase>();
        m_database->SetDatabaseName(QString::fromStdString(where.ClientName()));
        QStringList params = def.databaseParams;
        // The given password replaces an entry that is already there; nothing is added when the
        // definition has none, and an empty one leaves the definition's own.
        if (!where.password.empty()) {
            for (QString& p : params) {
                if (p.startsWith(QLatin1String("password="))) {
                    p = QStringLiteral("password=") + QString::fromStdString(where.password);
                }
            }
        }
        m_database->SetParams(params);
        m_database->SetLoginPrompt(false);
        m_database->SetSQLDialect(3);
        m_transaction = std::make_unique<TIBTransaction>();
        m_transaction->SetDefaultDatabase(m_database.get());
        m_transaction->SetParams(def.transactionParams);
        m_database->SetDefaultTransaction(m_transaction.get());
        m_update = std::make_unique<TIBUpdateSQL>();
        m_update->SetRefreshSQL(def.refresh);
        m_update->SetModifySQL(def.modify);
        m_update->SetInsertSQL(def.insert);
        m_update->SetDeleteSQL(def.remove);
        m_query = std::make_unique<TIBQuery>();
        m_query->SetDatabase(m_database.get());
        m_query->SetTransaction(m_transaction.get());
        m_query->SetSQL(def.sql);
        m_query->SetUpdateObject(m_update.get());
        // With cached updates, posts and deletes on the query stay on the client until
        // ApplyUpdates, which is what lets the contender time editing and applying apart.
        m_query->SetCachedUpdates(true);
        m_query->SetBufferChunks(def.bufferChunks);
        m_database->Open();
        m_transaction->StartTransaction();
    }

    TIBDatabase& Database() { return *m_database; }
    TIBQuery& Query() { return *m_query; }

    // Stops at a count of at least rows, or earlier when nothing is left to fetch, so the caller
    // has to check RecordCount afterwards.
    void FetchTo(int rows)
    {
        while (m_query->RecordCount() < rows && m_query->CanFetchMore()) {
            m_query->FetchMore();
        }
    }

private:
    // Declaration order matters: members are destroyed in reverse, so the query goes before the
    // update object and the transaction it points to, and the database last.
    std::unique_ptr<TIBDatabase> m_database;
    std::unique_ptr<TIBTransaction> m_transaction;
    std::unique_ptr<TIBUpdateSQL> m_update;
    std::unique_ptr<TIBQuery> m_query;
};

class OursContender : public Contender {
public:
    double Open(const StoreLocation& where) override
    {
        Stopwatch w;
        OursSession s(where);
        s.Query().Open();
        // Taken while s is still alive, so the detach at its end is not counted.
        const double t = w.Seconds();
        if (s.Query().RecordCount() < 1000) {
            throw std::runtime_error("ours open: " + std::to_string(s.Query().RecordCount()) + " rows");
        }
        return t;
    }

    // The grid is on the screen and empty before the clock starts, so creating the window is not
    // counted. The paint watch goes in before the query opens, to catch a paint made inside Open
    // as well as one from the event loop.
    std::optional<double> FirstScreen(const StoreLocation& where) override
    {
        QWidget host;
        host.resize(kGridWidth, kGridHeight);
        TDataSource* source = new TDataSource(&host);
        TDBGrid* grid = new TDBGrid(&host);
        grid->SetLeft(0);
        grid->SetTop(0);
        grid->SetWidth(kGridWidth);
        grid->SetHeight(kGridHeight);
        grid->SetDataSource(source);
        if (!ShowExposed(&host)) {
            throw std::runtime_error("ours first screen: the grid was never put on the screen");
        }
        FirstRowsPaint paint(grid->View());
        const long long start = MonotonicNanoseconds();
        OursSession s(where);
        source->SetDataSet(&s.Query());
        s.Query().Open();
        // Read before Await, whose event loop may let the grid fetch further rows.
        const int read = s.Query().RecordCount();
        if (!paint.Await()) {
            throw std::runtime_error("ours first screen: no rows painted");
        }
        ReportRows("ours", paint.RowsAtPaint(), read);
        // The session, declared last, is destroyed before the host and its data source, so the
        // source has to let go of the query while it still exists.
        source->SetDataSet(nullptr);
        return static_cast<double>(paint.PaintNs() - start) / 1e9;
    }

    double AllRows(const StoreLocation& where, long expected) override
    {
        Stopwatch w;
        OursSession s(where);
        s.Query().Open();
        s.Query().Last();
        const double t = w.Seconds();
        if (s.Query().RecordCount() != expected) {
            throw std::runtime_error("ours all rows: " + std::to_string(s.Query().RecordCount()) + " rows");
        }
        return t;
    }

    PostTiming Post(const StoreLocation& where, Change kind, long k, const PostPlan& plan) override
    {
        OursSession s(where);
        TIBQuery& q = s.Query();
        q.Open();
        const int rows = static_cast<int>(k);
        // Changes to existing rows need the first k held. They are fetched before the edit clock
        // starts, so neither figure includes it.
        if (kind != Change::Insert) {
            s.FetchTo(rows);
            if (q.RecordCount() < rows) {
                throw std::runtime_error("ours post: the posting store holds fewer rows than asked");
            }
        }
        TField* kodtov = q.FieldByName(QStringLiteral("KODTOV"));
        TField* kodpostavsc = q.FieldByName(QStringLiteral("KODPOSTAVSC"));
        TField* kolic = q.FieldByName(QStringLiteral("KOLIC"));
        TField* datpost = q.FieldByName(QStringLiteral("DATPOST"));
        TField* srokreal = q.FieldByName(QStringLiteral("SROKREAL"));

        PostTiming t;
        Stopwatch edit;
        switch (kind) {
        case Change::Insert: {
            const QDate first(2024, 1, 1);
            for (long i = 0; i < k; ++i) {
                // The two codes together stay new: i = 0 gives code 1 with supplier maxSupplier +
                // 1, i = 29999 gives code 30000 with the same supplier, and i = 30000 gives code 1
                // again but with maxSupplier + 2.
                const NewDelivery d = NewRow(plan, i);
                q.Append();
                kodtov->SetValue(d.kodtov);
                kodpostavsc->SetValue(d.kodpostavsc);
                kolic->SetValue(d.kolic);
                datpost->SetValue(first.addDays(d.dayOf2024));
                srokreal->SetValue(d.srokreal);
                q.Post();
            }
            break;
        }
        case Change::Modify:
            for (int i = 0; i < rows; ++i) {
                q.MoveTo(i);
                q.Edit();
                const qint64 v = kolic->AsLargeInt();
                // The new value differs from the old one, so each row is a real change: 7 becomes
                // 8, and 30000 goes back to 1 instead of growing run after run.
                kolic->SetValue(v >= 30000 ? 1 : static_cast<int>(v + 1));
                q.Post();
            }
            break;
        case Change::Delete:
            // A deleted row leaves the visible rows: the next one takes its place.
            for (int i = 0; i < rows; ++i) {
                q.MoveTo(0);
                q.Delete();
            }
            break;
        }
        t.edit = edit.Seconds();
        if (q.PendingCount() != rows) {
            throw std::runtime_error("ours post: " + std::to_string(q.PendingCount()) + " cached changes");
        }

        Stopwatch apply;
        s.Database().ApplyUpdates({&q});
        t.apply = apply.Seconds();
        if (q.UpdatesPending()) {
            throw std::runtime_error("ours post: changes still pending after ApplyUpdates");
        }
        return t;
    }

    // The session is kept in a member because a local one would free its rows on return, before
    // the caller reads the memory. The expected count is ignored here; the caller gets the real
    // one to compare.
    long Hold(const StoreLocation& where, long) override
    {
        m_held = std::make_unique<OursSession>(where);
        m_held->Query().Open();
        m_held->Query().Last();
        return m_held->Query().RecordCount();
    }

private:
    std::unique_ptr<OursSession> m_held;
};

} // namespace

std::unique_ptr<Contender> MakeOursContender()
{
    return std::make_unique<OursContender>();
}

void PrepareEngine()
{
    deployment::PrepareEmbeddedEngine();
}

int RunProgramStartupChild(int, char**)
{
    // As the program's entry does it; the watch goes on the upper grid before Run shows the form:
    // the start ends when the window shows rows.
    ChildSlowLink();
    Application->Initialize();
    Application->CreateForm(Form1);
    // The variable's presence decides, even with an empty value. Either watch must exist before
    // Run, since it is what closes the form and so ends the loop.
    if (std::getenv(kFirstPixels)) {
        FirstPixels watch(Application->MainForm(), Form1->DBGrid1->View(), true);
        Application->Run();
        return 0;
    }
    FirstPaint watch(Application->MainForm(), Form1->DBGrid1->View());
    Application->Run();
    return 0;
}

namespace {

// Every event the window has queued handled, and what those queue in turn (a view lays itself out
// and repaints from events it posts): what changed is painted, and nothing is left over to be
// counted in the next step.
void Settle()
{
    QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
    // processEvents returns true when it handled something, so the loop ends at the first quiet
    // round; the cap of 100 keeps a window that posts events without end from hanging the child.
    for (int round = 0; round < 100 && events->processEvents(QEventLoop::AllEvents); ++round) {}
}

} // namespace

// Takes the mode from argv[2] and, for "post", the number of rows to change from argv[3]. A count
// that atoi cannot read becomes 0 and is turned away with status 2, like an unknown mode.
int RunProgramWindowChild(int argc, char** argv)
{
    if (argc < 3) {
        return 2;
    }
    const std::string mode = argv[2];
    const int k = argc >= 4 ? std::atoi(argv[3]) : 0;
    if (mode != "memory" && !(mode == "post" && k > 0)) {
        return 2;
    }
    ChildSlowLink();
    Application->Initialize();
    Application->CreateForm(Form1);
    TForm* form = Application->MainForm();
    int status = 0;
    // The work runs in the loop once the window is up; closing the window ends the loop, and the
    // program's own end destroys the forms.
    QTimer::singleShot(0, form, [&] {
        try {
            Settle();
            // Ctrl+End in the upper grid: every delivery fetched, the last one current.
            QWidget* grid = Form1->DBGrid1->View();
            grid->setFocus();
            QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
            QApplication::sendEvent(grid, &end);
            Settle();
            TIBQuery& q = *Form1->IBQuery1;
            const int rows = q.RecordCount();
            TField* kolic = q.FieldByName(QStringLiteral("KOLIC"));
            auto modify = [&](int count) {
                for (int i = 0; i < count && i < rows; ++i) {
                    q.MoveTo(i);
                    q.Edit();
                    const qint64 v = kolic->AsLargeInt();
                    kolic->SetValue(v >= 30000 ? 1 : static_cast<int>(v + 1));
                    q.Post();
                }
                Settle();
            };
            // Calls the button's handler directly instead of sending a click. Settle belongs to
            // it, so the timed post includes the repaints that follow.
            auto press = [&] {
                Form1->Button1Click(Form1->Button1);
                Settle();
                if (q.UpdatesPending()) {
                    throw std::runtime_error("the window's post left changes pending");
                }
            };
            if (mode == "memory") {
                // Taken after the full fetch and before the first edit, so the second figure
                // differs by what one changed row and its post add.
                const long loaded = ResidentBytes();
                modify(1);
                press();
                std::printf("rows %d rss_loaded %ld rss_posted %ld\n", rows, loaded, ResidentBytes());
            } else {
                modify(k);
                // With 120 rows and k = 500, modify stops at the last row, so 120 changes are
                // expected.
                if (q.PendingCount() != std::min(k, rows)) {
                    throw std::runtime_error("the window holds " + std::to_string(q.PendingCount()) + " changes");
                }
                // The count before the press is printed ahead of the one after it: " trips 40
                // trips 52" means that the press took 12 round trips. Without a link both texts
                // are empty.
                const std::string tripsBefore = TripsSoFar();
                const long long start = MonotonicNanoseconds();
                CALLGRIND_TOGGLE_COLLECT;
                press();
                CALLGRIND_TOGGLE_COLLECT;
                const long long ns = MonotonicNanoseconds() - start;
                std::printf("rows %d post_ns %lld%s%s\n", rows, ns, tripsBefore.c_str(), TripsSoFar().c_str());
            }
            std::fflush(stdout);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "window child: %s\n", e.what());
            status = 1;
        }
        // Reached after an exception too; otherwise Run would go on with the window open and the
        // child would not end.
        form->close();
    });
    Application->Run();
    return status;
}

} // namespace bench

#endif
