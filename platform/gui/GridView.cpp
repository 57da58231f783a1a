#include "platform/gui/GridView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include "platform/db/fields/TField.h"
#include "platform/db/dataset/TIBCustomDataSet.h"
#include "platform/gui/DataSetModel.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/EditorSession.h"
#include "platform/gui/FieldEditorDelegate.h"
#include "platform/gui/Guard.h"
#include "platform/gui/TDataSource.h"

namespace {

// Characters a column is laid out for, by field type.
int DisplayChars(const TField* f)
{
    switch (f->DataType()) {
    case TFieldType::ftSmallint:
        return 6;
    case TFieldType::ftInteger:
        return 11;
    case TFieldType::ftLargeint:
        return 20;
    case TFieldType::ftFloat:
    case TFieldType::ftBCD:
        return 12;
    case TFieldType::ftDate:
        return 10;
    case TFieldType::ftTime:
        return 8;
    case TFieldType::ftDateTime:
        return 19;
    case TFieldType::ftString:
        return qBound(4, f->Size(), 40);
    default:
        return 20;
    }
}

// The row header is the indicator column, of one width for every row. Qt's own header works out
// its size from the contents of up to 200 rows whenever rows come or go (more than a third of
// painting the first screen).
class IndicatorHeader : public QHeaderView {
public:
    explicit IndicatorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}
    QSize sizeHint() const override { return {minimumWidth(), defaultSectionSize()}; }
};

} // namespace

GridView::GridView(QWidget* parent)
    : QTableView(parent), m_model(new DataSetModel(this)), m_session(new EditorSession(*this, m_model, this)),
      m_delegate(new FieldEditorDelegate(m_session, this))
{
    auto* rows = new IndicatorHeader(this);
    rows->setSectionsClickable(true);
    setVerticalHeader(rows);
    setModel(m_model);
    setItemDelegate(m_delegate);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setTabKeyNavigation(true);
    setWordWrap(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The row header is the indicator column; fixed row heights keep a million rows cheap.
    verticalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setFixedWidth(fontMetrics().height() + 2);
    // The row header shows no selection (its highlight is off, and the indicator follows the
    // dataset), but given the grid's selection model it keeps two bits for every row, filled
    // again on each of its paints while a cell is selected: 250 KB at a million rows. A model of
    // its own that never selects anything spares that.
    verticalHeader()->setSelectionModel(new QItemSelectionModel(m_model, verticalHeader()));

    // The model's header signal only ever says that the indicator of a few rows changed (the
    // current row moved, a row was edited or posted), which the row header repaints by itself.
    // Qt's views (the grid and both its headers) would also lay out all their items again on it
    // and repaint themselves whole: on every move, and the upper grid after each post.
    disconnect(m_model, &QAbstractItemModel::headerDataChanged, this, nullptr);
    for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
        disconnect(m_model, &QAbstractItemModel::headerDataChanged, header, nullptr);
        connect(m_model, &QAbstractItemModel::headerDataChanged, header, &QHeaderView::headerDataChanged);
    }
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &GridView::OnViewCurrentChanged);
    connect(m_model, &DataSetModel::Failed, this, &GridView::ReportFailure);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        SizeColumns();
        SyncCurrentFromDataSet();
        // The reset left Qt's layout of the items for later, and a repaint after it: laid out
        // now, with the new columns' widths, the grid is painted once, not again when the
        // deferred layout runs.
        executeDelayedItemsLayout();
    });
}

GridView::~GridView()
{
    if (m_source) {
        m_source->RemoveUpdater(this);
        m_source->SetShownRows(this, 0);
    }
}

TDataSource* GridView::DataSource() const
{
    return m_source.data();
}

TIBCustomDataSet* GridView::DataSet() const
{
    TIBCustomDataSet* ds = m_model->DataSet();
    return ds && ds->Active() ? ds : nullptr;
}

QLineEdit* GridView::Editor() const
{
    return m_session->Editor();
}

bool GridView::EditorDirty() const
{
    return m_session->Dirty();
}

void GridView::CommitEditorOrThrow()
{
    m_session->CommitOrThrow();
}

bool GridView::TryCommitEditor()
{
    return m_session->TryCommit();
}

QWidget* GridView::GridWidget()
{
    return this;
}

bool GridView::CommandKey(QKeyEvent* event)
{
    return HandleCommandKey(event);
}

void GridView::CloseEditorWidget(QWidget* editor)
{
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void GridView::SetDataSource(TDataSource* source)
{
    if (source == m_source.data()) {
        return;
    }
    if (m_source) {
        m_source->RemoveUpdater(this);
        m_source->SetShownRows(this, 0);
        disconnect(m_source, nullptr, this, nullptr);
    }
    m_session->Discard();
    m_source = source;
    // The model connects first, so its rows are up to date when our slots run.
    m_model->SetDataSource(source);
    if (source) {
        source->AddUpdater(this, [this] { CommitEditorOrThrow(); });
        connect(source, &TDataSource::CurrentChanged, this, &GridView::SyncCurrentFromDataSet);
        connect(source, &TDataSource::RowInserted, this, &GridView::SyncCurrentFromDataSet);
        connect(source, &TDataSource::RowRemoved, this, &GridView::SyncCurrentFromDataSet);
        connect(source, &TDataSource::StateChanged, this, &GridView::OnStateChanged);
        connect(source, &TDataSource::FirstRowsRead, this, &GridView::PaintFirstRows);
        ReportShownRows(isVisible());
    }
    SyncCurrentFromDataSet();
}

void GridView::showEvent(QShowEvent* event)
{
    QTableView::showEvent(event);
    ReportShownRows(true);
}

void GridView::hideEvent(QHideEvent* event)
{
    QTableView::hideEvent(event);
    ReportShownRows(false);
}

void GridView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    ReportShownRows(isVisible());
}

void GridView::ReportShownRows(bool shown)
{
    if (!m_source) {
        return;
    }
    // The rows that fit, the last one in part: before the dataset's columns come, the titles' row
    // may not be laid out yet, and one row more is read than fits.
    const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
    m_source->SetShownRows(this, shown ? viewport()->height() / rowHeight + 1 : 0);
}

void GridView::PaintFirstRows()
{
    // The open reads the rest of its first chunk meanwhile: the rows that are there are painted
    // now rather than once the open is over. The scroll bars are settled again first: laid out at
    // the reset, before the vertical one came, the horizontal one would show for this paint only.
    if (!isVisible()) {
        return;
    }
    executeDelayedItemsLayout();
    updateGeometries();
    repaint();
}

void GridView::SyncCurrentFromDataSet()
{
    TIBCustomDataSet* ds = DataSet();
    const int row = ds ? ds->CurrentRow() : -1;
    if (m_session->Editor() && m_session->Cell().row() != row) {
        m_session->Discard();
    }
    if (row < 0 || row >= m_model->rowCount() || m_model->columnCount() == 0) {
        return;
    }
    const QModelIndex cur = currentIndex();
    int column = cur.isValid() ? cur.column() : 0;
    if (column >= m_model->columnCount()) {
        column = 0;
    }
    if (cur.isValid() && cur.row() == row) {
        return;
    }
    const QModelIndex target = m_model->index(row, column);
    SetViewCurrent(target);
    scrollTo(target);
}

void GridView::SetViewCurrent(const QModelIndex& target)
{
    const EditorSession::Following following(*m_session);
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
}

void GridView::OnViewCurrentChanged(const QModelIndex& current, const QModelIndex&)
{
    if (!m_session->MovesDataSet() || !current.isValid()) {
        return;
    }
    TIBCustomDataSet* ds = DataSet();
    if (!ds) {
        return;
    }
    if (m_session->Editor() && m_session->Dirty() && current.row() != m_session->Cell().row()) {
        // The editor holds refused text: the row may not change under it.
        SetViewCurrent(m_session->Cell());
        m_session->Editor()->setFocus();
        return;
    }
    if (current.row() == ds->CurrentRow()) {
        return;
    }
    RunGuarded([&] {
        // A new row nobody typed into is dropped by the move, which still lands on the row clicked.
        if (current.row() < ds->RecordCount()) {
            ds->MoveTo(current.row());
        }
    });
    // The move may have been refused (a failed post): show the row the dataset is on.
    SyncCurrentFromDataSet();
}

void GridView::OnStateChanged()
{
    TIBCustomDataSet* ds = DataSet();
    const TDataSetState state = ds ? ds->State() : TDataSetState::dsInactive;
    // A post or cancel (from the navigator, say) ends the edit session the editor belongs to.
    if ((state == TDataSetState::dsBrowse || state == TDataSetState::dsInactive) && m_session->Editor()) {
        m_session->Discard();
    }
}

void GridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (m_session->MustStayOpen(editor)) {
        // Refused text stays in its editor so nothing typed is lost.
        return;
    }
    QTableView::closeEditor(editor, hint);
}

void GridView::InsertRow()
{
    TIBCustomDataSet* ds = DataSet();
    if (!ds || !TryCommitEditor()) {
        return;
    }
    m_session->Discard();
    RunGuarded([&] {
        if (m_source) {
            m_source->UpdateData();
        }
        ds->Insert();
    });
}

void GridView::DeleteRow()
{
    TIBCustomDataSet* ds = DataSet();
    if (!ds || ds->CurrentRow() < 0) {
        return;
    }
    RunGuarded([&] {
        if (!ConfirmDelete()) {
            return;
        }
        m_session->Discard();
        if (ds->State() == TDataSetState::dsEdit) {
            ds->Cancel();
        }
        ds->Delete(); // a row never posted just goes
    });
}

void GridView::CancelEditing()
{
    m_session->Discard();
    TIBCustomDataSet* ds = DataSet();
    if (ds && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert)) {
        RunGuarded([&] { ds->Cancel(); });
    }
}

void GridView::StepColumn(bool forward)
{
    const QModelIndex cur = currentIndex();
    if (!cur.isValid()) {
        return;
    }
    int row = cur.row();
    int column = cur.column() + (forward ? 1 : -1);
    if (column >= m_model->columnCount()) {
        if (row + 1 >= m_model->rowCount() && m_model->canFetchMore(QModelIndex())) {
            m_model->fetchMore(QModelIndex());
        }
        if (row + 1 >= m_model->rowCount()) {
            return;
        }
        ++row;
        column = 0;
    } else if (column < 0) {
        if (row == 0) {
            return;
        }
        --row;
        column = m_model->columnCount() - 1;
    }
    const EditorSession::UserMove move(*m_session);
    setCurrentIndex(m_model->index(row, column));
}

bool GridView::HandleCommandKey(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Insert:
        if (mods == Qt::NoModifier) {
            InsertRow();
            return true;
        }
        return false;
    case Qt::Key_Delete:
        if (mods == Qt::ControlModifier) {
            DeleteRow();
            return true;
        }
        return false;
    case Qt::Key_Escape: {
        TIBCustomDataSet* ds = DataSet();
        if (m_session->Editor() ||
            (ds && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert))) {
            CancelEditing();
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

void GridView::keyPressEvent(QKeyEvent* event)
{
    if (HandleCommandKey(event)) {
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    TIBCustomDataSet* ds = DataSet();
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (mods & Qt::ControlModifier) {
            // Tab moves between cells; Ctrl+Tab leaves the grid for the next control.
            event->accept();
            if (!TryCommitEditor()) {
                return;
            }
            m_session->Discard();
            QWidget::focusNextPrevChild(event->key() == Qt::Key_Tab && !(mods & Qt::ShiftModifier));
            return;
        }
        break;
    case Qt::Key_Home:
    case Qt::Key_End:
        if (mods == Qt::ControlModifier && ds) {
            event->accept();
            if (!TryCommitEditor()) {
                return;
            }
            m_session->Discard();
            const bool first = event->key() == Qt::Key_Home;
            RunGuarded([&] {
                if (first) {
                    ds->First();
                } else {
                    ds->Last();
                }
            });
            // As in any table: the first cell of the first row, the last cell of the last.
            const int row = ds->CurrentRow();
            if (row >= 0 && row < m_model->rowCount() && m_model->columnCount() > 0) {
                const QModelIndex target = m_model->index(row, first ? 0 : m_model->columnCount() - 1);
                SetViewCurrent(target);
                scrollTo(target);
            }
            return;
        }
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (!TryCommitEditor()) {
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Down && mods == Qt::NoModifier && ds && !m_model->canFetchMore(QModelIndex()) &&
            currentIndex().isValid() && currentIndex().row() == m_model->rowCount() - 1) {
            // Down from the last row starts a new one, as in any data grid; a new row nobody
            // typed into stays where it is (and goes again when the user moves up).
            event->accept();
            if (ds->State() == TDataSetState::dsInsert && !ds->Modified()) {
                return;
            }
            m_session->Discard();
            RunGuarded([&] {
                if (m_source) {
                    m_source->UpdateData();
                }
                ds->Append();
            });
            return;
        }
        if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_PageDown) &&
            m_model->canFetchMore(QModelIndex())) {
            const int page = qMax(1, viewport()->height() / qMax(1, verticalHeader()->defaultSectionSize()));
            const int reach = currentIndex().row() + (event->key() == Qt::Key_Down ? 1 : page);
            if (reach >= m_model->rowCount()) {
                m_model->fetchMore(QModelIndex());
            }
        }
        break;
    default:
        break;
    }
    const EditorSession::UserMove move(*m_session);
    QTableView::keyPressEvent(event);
}

bool GridView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    const TField* field = index.isValid() ? m_model->FieldAt(index.column()) : nullptr;
    if (field && field->ReadOnly() && (editTriggers() & trigger)) {
        const bool typed = trigger == AnyKeyPressed && event && event->type() == QEvent::KeyPress &&
            !static_cast<QKeyEvent*>(event)->text().isEmpty();
        if (typed || trigger == EditKeyPressed || trigger == DoubleClicked) {
            RunGuarded([field] { field->CheckWritable(); });
            return false;
        }
    }
    return QTableView::edit(index, trigger, event);
}

void GridView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    if (m_session->Editor() && m_session->Dirty() && at != m_session->Cell() && !m_session->TryCommit()) {
        event->accept();
        return;
    }
    const EditorSession::UserMove move(*m_session);
    QTableView::mousePressEvent(event);
}

void GridView::SizeColumns()
{
    TIBCustomDataSet* ds = DataSet();
    if (!ds) {
        return;
    }
    const QFontMetrics cells = fontMetrics();
    const QFontMetrics titles(horizontalHeader()->font());
    // Sized after a reset only, which lays the grid out and repaints it whole anyway; told of
    // each column, Qt's view would lay it out and repaint it once more after a pause.
    const QSignalBlocker quiet(horizontalHeader());
    for (int c = 0; c < m_model->columnCount() && c < ds->FieldCount(); ++c) {
        const TField* f = ds->Fields(c);
        // Digits are wider than the average letter: lay numbers and dates out by digits.
        const bool text = f->DataType() == TFieldType::ftString || f->DataType() == TFieldType::ftMemo;
        const int byData = text ? cells.averageCharWidth() * DisplayChars(f)
                                : cells.horizontalAdvance(QString(DisplayChars(f), QLatin1Char('0')));
        const int byTitle = titles.horizontalAdvance(f->FieldName());
        setColumnWidth(c, qMax(byData, byTitle) + 12);
    }
}

void GridView::ReportFailure(std::exception_ptr error)
{
    // Fetches run inside Qt's layout and paint code: report once that is done.
    QTimer::singleShot(0, this, [error] { RunGuarded([error] { std::rethrow_exception(error); }); });
}
