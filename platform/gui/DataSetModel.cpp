/*
 * Keeps a Qt view in step with a dataset by turning the data source's signals into row insertions,
 * removals and repaints. m_rows and m_columns hold the counts last told to the view, so the row
 * handlers check incoming numbers against them and CheckCount falls back to a reset when the
 * dataset disagrees. Painting reads straight from the dataset, while edits go from setData through
 * SetCellText into the field. Exceptions from painting, fetching and setData are caught here, but
 * SetCellText lets them out to its caller.
 */
#include "platform/gui/DataSetModel.h"

#include <QLocale>

#include <algorithm>

#include "platform/core/Errors.h"
#include "platform/db/fields/TField.h"
#include "platform/gui/TDataSource.h"

namespace {

bool IsNumeric(TFieldType t)
{
    switch (t) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftBCD:
        return true;
    default:
        return false;
    }
}

// The data layer writes a fraction with a point; the grid shows and edits it with the decimal
// separator of the user's locale (ru_RU: "42,5"). The field takes either back.
QString LocalNumber(TFieldType t, QString text)
{
    if (t == TFieldType::ftFloat || t == TFieldType::ftBCD) {
        const qsizetype point = text.indexOf(QLatin1Char('.'));
        // Only the first point is swapped and no digit grouping is added: under ru_RU "1234.5"
        // gives "1234,5", and a value with no point stays as it is.
        if (point >= 0) {
            text.replace(point, 1, QLocale().decimalPoint());
        }
    }
    return text;
}

bool HasCachedChange(TUpdateStatus s)
{
    return s == TUpdateStatus::usModified || s == TUpdateStatus::usInserted;
}

} // namespace

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

DataSetModel::~DataSetModel() = default;

TIBCustomDataSet* DataSetModel::DataSet() const
{
    return m_source ? m_source->DataSet() : nullptr;
}

void DataSetModel::SetDataSource(TDataSource* source)
{
    if (source == m_source.data()) {
        return;
    }
    // The old source must be cut off first, or its signals would go on changing row counts that
    // now describe another dataset.
    for (const auto& c : m_connections) {
        disconnect(c);
    }
    m_connections.clear();
    m_source = source;
    if (source) {
        // The handles are kept so that exactly these links can be cut later. QObject clears
        // QPointers before it emits destroyed, so the Reset triggered by that signal already finds
        // no dataset and empties the model.
        m_connections = {
            connect(source, &TDataSource::DataSetChanged, this, &DataSetModel::Reset),
            connect(source, &TDataSource::ActiveChanged, this, &DataSetModel::Reset),
            connect(source, &TDataSource::DataReset, this, &DataSetModel::Reset),
            connect(source, &TDataSource::RowsAppended, this, &DataSetModel::OnRowsAppended),
            connect(source, &TDataSource::RowInserted, this, &DataSetModel::OnRowInserted),
            connect(source, &TDataSource::RowRemoved, this, &DataSetModel::OnRowRemoved),
            connect(source, &TDataSource::RowChanged, this, &DataSetModel::OnRowChanged),
            connect(source, &TDataSource::RowsChanged, this, &DataSetModel::OnRowsChanged),
            connect(source, &TDataSource::CurrentChanged, this, &DataSetModel::OnCurrentChanged),
            connect(source, &TDataSource::StateChanged, this, &DataSetModel::OnStateChanged),
            connect(source, &QObject::destroyed, this, &DataSetModel::Reset),
        };
    }
    Reset();
}

void DataSetModel::Reset()
{
    beginResetModel();
    // A reset is the one place that lifts the block on fetching set by a failed fetchMore.
    m_fetchFailed = false;
    TIBCustomDataSet* ds = DataSet();
    if (ds && ds->Active()) {
        m_rows = ds->RecordCount();
        m_columns = ds->FieldCount();
        m_current = ds->CurrentRow();
    } else {
        m_rows = 0;
        m_columns = 0;
        m_current = -1;
    }
    endResetModel();
}

// The dataset's signals arrive after the change; a count that disagrees afterwards means a
// signal we could not translate, and only a reset brings the view back in line.
void DataSetModel::CheckCount()
{
    // A closed or absent dataset counts as 0 by 0, the same as Reset stores, so a model already
    // emptied is not reset again.
    TIBCustomDataSet* ds = DataSet();
    const int rows = (ds && ds->Active()) ? ds->RecordCount() : 0;
    const int columns = (ds && ds->Active()) ? ds->FieldCount() : 0;
    if (rows != m_rows || columns != m_columns) {
        Reset();
    }
}

void DataSetModel::OnRowsAppended(int first, int last)
{
    // New rows must start right after the last known one: with m_rows at 100, 100 to 149 is
    // accepted and makes 150, while 120 to 149 would leave a gap and goes to CheckCount.
    if (first != m_rows || last < first) {
        CheckCount();
        return;
    }
    beginInsertRows(QModelIndex(), first, last);
    m_rows += last - first + 1;
    endInsertRows();
    CheckCount();
}

void DataSetModel::OnRowInserted(int row)
{
    if (row < 0 || row > m_rows) {
        CheckCount();
        return;
    }
    beginInsertRows(QModelIndex(), row, row);
    ++m_rows;
    // The current record moves down when a row lands at or above it: with m_current at 4,
    // inserting at 2 or at 4 makes it 5, inserting at 5 leaves it.
    if (m_current >= row) {
        ++m_current;
    }
    endInsertRows();
    CheckCount();
}

void DataSetModel::OnRowRemoved(int row)
{
    if (row < 0 || row >= m_rows) {
        CheckCount();
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    --m_rows;
    // With m_current at 4, removing row 2 makes it 3; removing row 4 leaves no current row until a
    // later signal or reset supplies one.
    if (m_current > row) {
        --m_current;
    } else if (m_current == row) {
        m_current = -1;
    }
    endRemoveRows();
    CheckCount();
}

void DataSetModel::OnRowChanged(int row)
{
    // Without columns the last index would be column -1. OnStateChanged also relies on this test
    // to drop a current row of -1.
    if (row < 0 || row >= m_rows || m_columns == 0) {
        return;
    }
    emit dataChanged(index(row, 0), index(row, m_columns - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
}

void DataSetModel::OnRowsChanged(int first, int last)
{
    // The range is cut to the known rows: with 10 rows, 7 to 20 becomes 7 to 9, and 12 to 20
    // becomes 12 to 9, which is empty and ignored.
    first = std::max(first, 0);
    last = std::min(last, m_rows - 1);
    if (first > last || m_columns == 0) {
        return;
    }
    emit dataChanged(index(first, 0), index(last, m_columns - 1));
    emit headerDataChanged(Qt::Vertical, first, last);
}

void DataSetModel::OnCurrentChanged(int row)
{
    const int old = m_current;
    m_current = row;
    // The marker leaves the old row's header and appears in the new one's, so both repaint, but
    // just once when they are the same row.
    if (old >= 0 && old < m_rows) {
        emit headerDataChanged(Qt::Vertical, old, old);
    }
    if (row >= 0 && row < m_rows && row != old) {
        emit headerDataChanged(Qt::Vertical, row, row);
    }
}

void DataSetModel::OnStateChanged()
{
    TIBCustomDataSet* ds = DataSet();
    m_current = ds && ds->Active() ? ds->CurrentRow() : -1;
    // Cancel puts the values as read back into the current row.
    OnRowChanged(m_current);
}

int DataSetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int DataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const
{
    TIBCustomDataSet* ds = DataSet();
    if (!ds || !index.isValid() || index.row() >= m_rows || index.column() >= m_columns) {
        return {};
    }
    try {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return LocalNumber(ds->Fields(index.column())->DataType(), ds->DisplayText(index.row(), index.column()));
        case Qt::TextAlignmentRole:
            if (IsNumeric(ds->Fields(index.column())->DataType())) {
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            }
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case Qt::BackgroundRole:
            if (HasCachedChange(ds->UpdateStatus(index.row()))) {
                return ChangedRowColor();
            }
            return {};
        default:
            return {};
        }
    } catch (...) {
        // Painting must go on; the failure shows when the user acts on the row.
        return {};
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    TIBCustomDataSet* ds = DataSet();
    if (!ds || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    try {
        if (orientation == Qt::Horizontal) {
            if (section < 0 || section >= m_columns) {
                return {};
            }
            return ds->Fields(section)->FieldName();
        }
        if (section < 0 || section >= m_rows) {
            return {};
        }
        // Asked of the dataset, not taken from m_current, which serves only to choose the headers
        // to repaint.
        const bool current = section == ds->CurrentRow();
        return IndicatorText(ds->State(), current, HasCachedChange(ds->UpdateStatus(section)));
    } catch (...) {
        return {};
    }
}

QString DataSetModel::IndicatorText(TDataSetState state, bool current, bool changed)
{
    // Being current hides the star: a changed row that is current in browse state shows the arrow.
    if (current) {
        switch (state) {
        case TDataSetState::dsInsert:
            return QStringLiteral("I");
        case TDataSetState::dsEdit:
            return QStringLiteral("\u270E");
        default:
            return QStringLiteral("\u25B6");
        }
    }
    return changed ? QStringLiteral("*") : QString();
}

QColor DataSetModel::ChangedRowColor()
{
    return QColor(255, 244, 196);
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TField* field = FieldAt(index.column());
    return field && field->ReadOnly() ? flags : flags | Qt::ItemIsEditable;
}

const TField* DataSetModel::FieldAt(int column) const
{
    TIBCustomDataSet* ds = DataSet();
    if (!ds || !ds->Active() || column < 0 || column >= ds->FieldCount()) {
        return nullptr;
    }
    return ds->Fields(column);
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid()) {
        return false;
    }
    try {
        // The reason for a failure is lost here; a caller that has to report it calls SetCellText
        // directly, as EditorSession does.
        SetCellText(index.row(), index.column(), value.toString());
        return true;
    } catch (...) {
        return false;
    }
}

void DataSetModel::SetCellText(int row, int column, const QString& text)
{
    TIBCustomDataSet* ds = DataSet();
    if (!ds || !ds->Active()) {
        throw UsageError("DataSetModel::SetCellText: the dataset is not open");
    }
    if (row < 0 || row >= m_rows || column < 0 || column >= m_columns) {
        throw UsageError("DataSetModel::SetCellText: no such cell");
    }
    // SetText takes no row and works on the current record, so the move comes first, then Edit.
    // The state is read after the move, and a row already being edited or inserted skips Edit.
    if (ds->CurrentRow() != row) {
        ds->MoveTo(row);
    }
    if (ds->State() == TDataSetState::dsBrowse) {
        ds->Edit();
    }
    ds->Fields(column)->SetText(text);
}

bool DataSetModel::canFetchMore(const QModelIndex& parent) const
{
    // The !ds test has to stay ahead of Busy(): a dataset can only come from a live m_source.
    TIBCustomDataSet* ds = DataSet();
    // A busy dataset (its progress box alive, its open still reading) is given no fetch of the
    // view's own in the middle of that work.
    if (parent.isValid() || !ds || m_fetchFailed || m_source->Busy()) {
        return false;
    }
    try {
        return ds->Active() && ds->CanFetchMore();
    } catch (...) {
        return false;
    }
}

void DataSetModel::fetchMore(const QModelIndex& parent)
{
    TIBCustomDataSet* ds = DataSet();
    if (parent.isValid() || !ds) {
        return;
    }
    try {
        // The rows arrive through RowsAppended.
        ds->FetchMore();
    } catch (...) {
        // Set before Failed goes out, so a view that asks again while a slot is handling the error
        // gets false from canFetchMore.
        m_fetchFailed = true;
        emit Failed(std::current_exception());
    }
    CheckCount();
}
