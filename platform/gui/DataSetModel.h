#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QPointer>

#include <exception>
#include <vector>

#include "platform/db/dataset/TIBCustomDataSet.h"
#include "platform/gui/TDataSource.h"

// A thin Qt table model over the dataset behind a data source: one column per field, one row per
// visible row fetched so far. It holds no copy of the data: cells are read from the dataset's
// buffer when the view paints them, and more rows are fetched only when the view asks
// (canFetchMore/fetchMore). The dataset's fine-grained signals become the matching row
// insertions, removals and changes, so that a fetch or an edit never resets the view.
//
// The model shows nothing to the user: a failure while fetching is handed out through Failed()
// for the owning control to report.
class TField;

class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetModel(QObject* parent = nullptr);
    ~DataSetModel() override;

    void SetDataSource(TDataSource* source);
    TDataSource* DataSource() const { return m_source.data(); }
    TIBCustomDataSet* DataSet() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Qt's editing entry: stores the text, reporting a refused text by returning false.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Moves to the row, starts editing it and parses the text into the field. Throws what the
    // dataset throws (InputError for a refused text; nothing is changed then).
    void SetCellText(int row, int column, const QString& text);
    // The field shown in a column of the open dataset, or none.
    const TField* FieldAt(int column) const;

    // The indicator of the current row and the tint of rows with cached changes.
    static QString IndicatorText(TDataSetState state, bool current, bool changed);
    static QColor ChangedRowColor();

signals:
    void Failed(std::exception_ptr error);

private:
    void Relink();
    void Reset();
    void OnRowsAppended(int first, int last);
    void OnRowInserted(int row);
    void OnRowRemoved(int row);
    void OnRowChanged(int row);
    void OnRowsChanged(int first, int last);
    void OnCurrentChanged(int row);
    void OnStateChanged();
    void CheckCount();

    QPointer<TDataSource> m_source;
    std::vector<QMetaObject::Connection> m_connections;
    int m_rows = 0;
    int m_columns = 0;
    int m_current = -1;
    bool m_fetchFailed = false; // no retry on every scroll step until the dataset is reset
};
