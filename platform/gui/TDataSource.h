#pragma once

#include <QPointer>

#include <functional>
#include <utility>
#include <vector>

#include "platform/core/TComponent.h"
#include "platform/db/dataset/TIBCustomDataSet.h"

// The link between one dataset and the controls that show it (a grid, a navigator). Controls
// connect to the link, never to the dataset itself, so the dataset can be set after them (the
// definition reader resolves references last), replaced, or destroyed first: the link re-emits
// the dataset's signals and announces a change of dataset with DataSetChanged.
//
// Controls that hold text the user has typed but not yet stored in a field register an updater;
// UpdateData() runs them all, so a post from one control (the navigator) first stores what is
// typed in another (the grid's cell editor). An updater throws when the text is refused.
class TDataSource : public TComponent {
    Q_OBJECT
    Q_PROPERTY(TIBCustomDataSet* DataSet READ DataSet WRITE SetDataSet)
public:
    explicit TDataSource(QObject* owner = nullptr);
    ~TDataSource() override;

    TIBCustomDataSet* DataSet() const { return m_dataSet.data(); }
    void SetDataSet(TIBCustomDataSet* dataSet);

    // The dataset's state; dsInactive with no dataset.
    TDataSetState State() const;
    // What every linked control asks before it fetches, edits or moves for the user: the dataset
    // is busy (TIBCustomDataSet::Busy), and the control only paints.
    bool Busy() const;

    // Pending typed text of the linked controls goes into the fields. Throws what an updater throws.
    void AddUpdater(QObject* control, std::function<void()> update);
    void RemoveUpdater(QObject* control);
    void UpdateData();

    // How many rows a control shows now (0 when it is hidden, and to forget it). The dataset is
    // told the most of them (TIBCustomDataSet::SetShownRows), so that an open over a network is
    // told once those have arrived.
    void SetShownRows(QObject* control, int rows);

signals:
    void DataSetChanged(); // another dataset (or none): fields and rows are new
    void ActiveChanged();
    void StateChanged();
    void CurrentChanged(int row);
    void RowsAppended(int first, int last);
    void RowInserted(int row);
    void RowRemoved(int row);
    void RowChanged(int row);
    void RowsChanged(int first, int last);
    void DataReset();
    void FirstRowsRead(); // the open's rest is being read: paint what is there

private:
    void Unlink();

    QPointer<TIBCustomDataSet> m_dataSet;
    std::vector<QMetaObject::Connection> m_connections;
    struct Updater {
        QObject* control;
        std::function<void()> update;
    };
    std::vector<Updater> m_updaters;
    std::vector<std::pair<QObject*, int>> m_shownRows;
    int ShownRows() const;
};
