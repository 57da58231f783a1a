/*
 * Measures Qt's table model doing the benchmark's jobs: opening, painting a first screen, reading
 * the rows, posting changes and holding a loaded model. Each job opens its own QtModelSession,
 * builds a model on that connection through Model, and pulls rows in with FetchTo. Timed jobs read
 * the clock before checking row counts, so the checks are not measured. The model must go before
 * its session, since it works over the connection that the session removes.
 */
#include "bench/QtContender.h"

#include <QDate>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QTableView>

#include <stdexcept>

#include "bench/FirstPaint.h"
#include "bench/QtModelSession.h"
#include "bench/Timing.h"

namespace bench {

namespace {

// The returned model uses the connection of s, so s must outlive it. A failed select throws here,
// so callers get a model whose query has run.
std::unique_ptr<QSqlTableModel> Model(QtModelSession& s)
{
    auto m = std::make_unique<QSqlTableModel>(nullptr, s.Database());
    m->setTable(QStringLiteral("PRODUCTION"));
    m->setEditStrategy(QSqlTableModel::OnManualSubmit);
    if (!m->select()) {
        throw std::runtime_error("QSqlTableModel::select: " + m->lastError().text().toStdString());
    }
    return m;
}

// The model reads in batches of its own size, so the count can end above rows. A negative rows
// means no limit, and a table with fewer rows ends the loop through canFetchMore, which leaves the
// shortfall for the caller to check.
void FetchTo(QSqlTableModel& m, int rows)
{
    while ((rows < 0 || m.rowCount() < rows) && m.canFetchMore()) {
        m.fetchMore();
    }
}

} // namespace

// Defined here because the header only forward declares the held types, and unique_ptr needs them
// complete to destroy them.
QtContender::QtContender() = default;

QtContender::~QtContender()
{
    m_heldModel.reset();
    m_heldSession.reset();
}

double QtContender::Open(const StoreLocation& where)
{
    Stopwatch w;
    QtModelSession s(where);
    std::unique_ptr<QSqlTableModel> m = Model(s);
    FetchTo(*m, 1000);
    const double t = w.Seconds();
    if (m->rowCount() < 1000) {
        throw std::runtime_error("Qt open: fewer than 1000 rows");
    }
    return t;
}

std::optional<double> QtContender::FirstScreen(const StoreLocation& where)
{
    // The view is exposed before the clock starts, so window creation is not timed. It is declared
    // before the model and therefore outlives it, which is why the model is detached before
    // returning.
    QTableView view;
    view.resize(kGridWidth, kGridHeight);
    if (!ShowExposed(&view)) {
        throw std::runtime_error("Qt first screen: the view was never put on the screen");
    }
    // The watcher exists before the model is set, so that the first paint with rows cannot come
    // before it.
    FirstRowsPaint paint(&view);
    const long long start = MonotonicNanoseconds();
    QtModelSession s(where);
    std::unique_ptr<QSqlTableModel> m = Model(s);
    view.setModel(m.get());
    const int read = m->rowCount();
    if (!paint.Await()) {
        throw std::runtime_error("Qt first screen: no rows painted");
    }
    ReportRows("qt", paint.RowsAtPaint(), read);
    view.setModel(nullptr);
    return static_cast<double>(paint.PaintNs() - start) / 1e9;
}

double QtContender::AllRows(const StoreLocation& where, long expected)
{
    Stopwatch w;
    QtModelSession s(where);
    std::unique_ptr<QSqlTableModel> m = Model(s);
    FetchTo(*m, -1);
    const double t = w.Seconds();
    if (m->rowCount() != expected) {
        throw std::runtime_error("Qt all rows: " + std::to_string(m->rowCount()) + " rows");
    }
    m.reset();
    return t;
}

PostTiming QtContender::Post(const StoreLocation& where, Change kind, long k, const PostPlan& plan)
{
    // The edits are cached in the model and timed as edit; sending them and committing are timed
    // as apply. Modify and Delete first load k rows, so that row indexes 0 to k - 1 exist.
    QtModelSession s(where);
    std::unique_ptr<QSqlTableModel> m = Model(s);
    const int rows = static_cast<int>(k);
    if (kind != Change::Insert) {
        FetchTo(*m, rows);
        if (m->rowCount() < rows) {
            throw std::runtime_error("Qt post: the posting store holds fewer rows than asked");
        }
    }
    PostTiming t;
    Stopwatch edit;
    switch (kind) {
    case Change::Insert: {
        QSqlRecord r = m->record();
        const QDate first(2024, 1, 1);
        for (long i = 0; i < k; ++i) {
            const NewDelivery d = NewRow(plan, i);
            r.setValue(0, d.kodtov);
            r.setValue(1, d.kodpostavsc);
            r.setValue(2, d.kolic);
            r.setValue(3, first.addDays(d.dayOf2024));
            r.setValue(4, d.srokreal);
            if (!m->insertRecord(-1, r)) {
                throw std::runtime_error("Qt insertRecord: " + m->lastError().text().toStdString());
            }
        }
        break;
    }
    case Change::Modify:
        for (int i = 0; i < rows; ++i) {
            const QModelIndex cell = m->index(i, 2);
            const int kolic = m->data(cell).toInt();
            // A quantity of 29999 becomes 30000, and 30000 goes back to 1.
            m->setData(cell, kolic >= 30000 ? 1 : kolic + 1);
        }
        break;
    case Change::Delete:
        // With OnManualSubmit a removed row stays in place, marked, until submitAll.
        for (int i = 0; i < rows; ++i) {
            m->removeRow(i);
        }
        break;
    }
    t.edit = edit.Seconds();

    QSqlDatabase db = s.Database();
    Stopwatch apply;
    db.transaction();
    // A successful submitAll also selects the table again, so apply includes that.
    if (!m->submitAll()) {
        // Taken before the rollback, so the text is that of the failed submit.
        const std::string text = m->lastError().text().toStdString();
        db.rollback();
        throw std::runtime_error("Qt submitAll: " + text);
    }
    db.commit();
    t.apply = apply.Seconds();
    m.reset();
    return t;
}

long QtContender::Hold(const StoreLocation& where, long)
{
    m_heldSession = std::make_unique<QtModelSession>(where);
    m_heldModel = Model(*m_heldSession);
    FetchTo(*m_heldModel, -1);
    return m_heldModel->rowCount();
}

} // namespace bench
