#include "platform/gui/TDataSource.h"

#include <algorithm>

TDataSource::TDataSource(QObject* owner)
    : TComponent(owner)
{
}

TDataSource::~TDataSource()
{
    Unlink();
}

void TDataSource::Unlink()
{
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
            connect(ds, &TIBCustomDataSet::ActiveChanged, this, &TDataSource::ActiveChanged),
            connect(ds, &TIBCustomDataSet::StateChanged, this, &TDataSource::StateChanged),
            connect(ds, &TIBCustomDataSet::CurrentChanged, this, &TDataSource::CurrentChanged),
            connect(ds, &TIBCustomDataSet::RowsAppended, this, &TDataSource::RowsAppended),
            connect(ds, &TIBCustomDataSet::RowInserted, this, &TDataSource::RowInserted),
            connect(ds, &TIBCustomDataSet::RowRemoved, this, &TDataSource::RowRemoved),
            connect(ds, &TIBCustomDataSet::RowChanged, this, &TDataSource::RowChanged),
            connect(ds, &TIBCustomDataSet::RowsChanged, this, &TDataSource::RowsChanged),
            connect(ds, &TIBCustomDataSet::DataReset, this, &TDataSource::DataReset),
            // The dataset may die first (its owner need not be the form, which destroys the
            // sources before their datasets).
            connect(ds, &QObject::destroyed, this, [this] {
                Unlink();
                emit DataSetChanged();
            }),
        };
    }
    emit DataSetChanged();
}

TDataSetState TDataSource::State() const
{
    return m_dataSet ? m_dataSet->State() : TDataSetState::dsInactive;
}

void TDataSource::AddUpdater(QObject* control, std::function<void()> update)
{
    RemoveUpdater(control);
    m_updaters.push_back({control, std::move(update)});
}

void TDataSource::RemoveUpdater(QObject* control)
{
    m_updaters.erase(std::remove_if(m_updaters.begin(), m_updaters.end(),
                                    [control](const Updater& u) { return u.control == control; }),
                     m_updaters.end());
}

void TDataSource::UpdateData()
{
    // A copy: an updater may unregister a control while we run.
    const auto updaters = m_updaters;
    for (const auto& u : updaters) {
        u.update();
    }
}
