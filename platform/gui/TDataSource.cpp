/*
 * Relays the signals of one dataset as its own, so controls stay connected while the dataset
 * changes beneath them. SetDataSet cuts the old links, makes new ones and then announces the
 * change. In the other direction, controls register updaters for typed text and the number of rows
 * they show; both lists outlive a change of dataset. They hold plain pointers used only as keys,
 * so a control has to take itself off them.
 */
#include "platform/gui/TDataSource.h"

#include "platform/gui/Guard.h"

#include <algorithm>

TDataSource::TDataSource(QObject* owner) : TComponent(owner) {}

TDataSource::~TDataSource()
{
    Unlink();
}

// Leaves the announcement to the caller, so replacing a dataset emits DataSetChanged once, not
// once for the old and again for the new.
void TDataSource::Unlink()
{
    if (m_dataSet) {
        m_dataSet->SetShownRows(0);
    }
    // The handles cover just the links made in SetDataSet; connections made elsewhere stay.
    for (const auto& c : m_connections) {
        QObject::disconnect(c);
    }
    m_connections.clear();
    m_dataSet = nullptr;
}

void TDataSource::SetDataSet(TIBCustomDataSet* dataSet)
{
    if (dataSet == m_dataSet.data()) {
        return;
    }
    Unlink();
    m_dataSet = dataSet;
    if (dataSet) {
        auto* ds = dataSet;
        m_connections = {
            // What the controls do on a change is Qt's work under the dataset's call.
            connect(ds, &TIBCustomDataSet::ActiveChanged, this, [this] { RunQtWork([&] { emit ActiveChanged(); }); }),
            connect(ds, &TIBCustomDataSet::StateChanged, this, [this] { RunQtWork([&] { emit StateChanged(); }); }),
            connect(ds, &TIBCustomDataSet::CurrentChanged, this,
                    [this](int row) { RunQtWork([&] { emit CurrentChanged(row); }); }),
            connect(ds, &TIBCustomDataSet::RowsAppended, this,
                    [this](int first, int last) { RunQtWork([&] { emit RowsAppended(first, last); }); }),
            connect(ds, &TIBCustomDataSet::RowInserted, this,
                    [this](int row) { RunQtWork([&] { emit RowInserted(row); }); }),
            connect(ds, &TIBCustomDataSet::RowRemoved, this,
                    [this](int row) { RunQtWork([&] { emit RowRemoved(row); }); }),
            connect(ds, &TIBCustomDataSet::RowChanged, this,
                    [this](int row) { RunQtWork([&] { emit RowChanged(row); }); }),
            connect(ds, &TIBCustomDataSet::RowsChanged, this,
                    [this](int first, int last) { RunQtWork([&] { emit RowsChanged(first, last); }); }),
            connect(ds, &TIBCustomDataSet::DataReset, this, [this] { RunQtWork([&] { emit DataReset(); }); }),
            connect(ds, &TIBCustomDataSet::FirstRowsRead, this, [this] { RunQtWork([&] { emit FirstRowsRead(); }); }),
            // The dataset may die first (its owner need not be the form, which destroys the
            // sources before their datasets).
            connect(ds, &QObject::destroyed, this,
                    [this] {
                        // The guarded pointer is already null here, so Unlink makes no call into
                        // the dying dataset and only clears the connections.
                        Unlink();
                        emit DataSetChanged();
                    }),
        };
        // Controls may have reported their rows before this dataset was set, so it is told now,
        // ahead of the announcement.
        dataSet->SetShownRows(ShownRows());
    }
    emit DataSetChanged();
}

TDataSetState TDataSource::State() const
{
    return m_dataSet ? m_dataSet->State() : TDataSetState::dsInactive;
}

bool TDataSource::Busy() const
{
    // No dataset counts as not busy, so callers must check for one separately.
    return m_dataSet && m_dataSet->Busy();
}

void TDataSource::AddUpdater(QObject* control, std::function<void()> update)
{
    // One updater per control: registering again replaces the former one and moves it to the end
    // of the order.
    RemoveUpdater(control);
    m_updaters.push_back({control, std::move(update)});
}

void TDataSource::RemoveUpdater(QObject* control)
{
    m_updaters.erase(std::remove_if(m_updaters.begin(), m_updaters.end(),
                                    [control](const Updater& u) { return u.control == control; }),
                     m_updaters.end());
}

// Runs the updaters in order of registration. The first that throws stops the rest, and the
// exception reaches the caller before it can post or move.
void TDataSource::UpdateData()
{
    // A copy: an updater may unregister a control while we run.
    const auto updaters = m_updaters;
    for (const auto& u : updaters) {
        u.update();
    }
}

void TDataSource::SetShownRows(QObject* control, int rows)
{
    m_shownRows.erase(
        std::remove_if(m_shownRows.begin(), m_shownRows.end(), [control](const auto& c) { return c.first == control; }),
        m_shownRows.end());
    // Zero or less only removes the control's entry. With controls showing 20 and 12 rows the
    // dataset is told 20; when the first reports 0, it is told 12.
    if (rows > 0) {
        m_shownRows.emplace_back(control, rows);
    }
    if (m_dataSet) {
        m_dataSet->SetShownRows(ShownRows());
    }
}

int TDataSource::ShownRows() const
{
    // Starting from zero makes an empty list mean that no rows are shown.
    int most = 0;
    for (const auto& c : m_shownRows) {
        most = std::max(most, c.second);
    }
    return most;
}
