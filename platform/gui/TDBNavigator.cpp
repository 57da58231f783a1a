/*
 * Turns presses on the bar into dataset calls, and the data source's signals into enabled buttons.
 * A press goes through BtnClick and the guard to Act, and UpdateButtons then re-reads the dataset;
 * the connected signals lead straight to UpdateButtons. The bar knows its buttons by index, which
 * is cast to and from TNavigateBtn, so the order of the bar and of the enumeration must stay the
 * same.
 */
#include "platform/gui/TDBNavigator.h"

#include <QAbstractButton>
#include <QEvent>

#include <array>

#include "platform/db/dataset/TIBCustomDataSet.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Guard.h"
#include "platform/gui/NavigatorBar.h"
#include "platform/gui/TDataSource.h"

TDBNavigator::TDBNavigator(QObject* owner)
    : TControl(owner, new NavigatorBar()), m_bar(static_cast<NavigatorBar*>(Widget()))
{
    // The filter sits on the buttons because each carries its own tooltip, and eventFilter must
    // see the request before the button does.
    for (int i = 0; i < ButtonCount; ++i) {
        m_bar->Button(i)->installEventFilter(this);
    }
    connect(m_bar, &NavigatorBar::Clicked, this, [this](int i) { BtnClick(static_cast<TNavigateBtn>(i)); });
    // No source is set yet, so this disables the whole bar.
    UpdateButtons();
}

TDBNavigator::~TDBNavigator() = default;

void TDBNavigator::SetDataSource(TDataSource* source)
{
    // Setting the same source again must not connect a second time, or each signal would update
    // the buttons twice.
    if (source == m_source.data()) {
        return;
    }
    // A source that was destroyed has already cleared this pointer, and Qt has dropped its
    // connections, so there is nothing to disconnect.
    if (m_source) {
        disconnect(m_source, nullptr, this, nullptr);
    }
    m_source = source;
    if (source) {
        // These signals take no arguments and so share one pointer type, which lets a loop connect
        // them; those below carry row numbers of differing count.
        for (auto signal : {&TDataSource::DataSetChanged, &TDataSource::ActiveChanged, &TDataSource::StateChanged,
                            &TDataSource::DataReset}) {
            connect(source, signal, this, &TDBNavigator::UpdateButtons);
        }
        connect(source, &TDataSource::CurrentChanged, this, &TDBNavigator::UpdateButtons);
        connect(source, &TDataSource::RowsAppended, this, &TDBNavigator::UpdateButtons);
        connect(source, &TDataSource::RowInserted, this, &TDBNavigator::UpdateButtons);
        connect(source, &TDataSource::RowRemoved, this, &TDBNavigator::UpdateButtons);
        connect(source, &TDataSource::RowsChanged, this, &TDBNavigator::UpdateButtons);
        // Qt clears guarded pointers before it emits destroyed, so UpdateButtons finds no source
        // then and disables everything.
        connect(source, &QObject::destroyed, this, &TDBNavigator::UpdateButtons);
    }
    UpdateButtons();
}

void TDBNavigator::SetHints(const QStringList& hints)
{
    m_hints = hints;
    // A short list clears the remaining tooltips: with three hints, buttons 3 to 9 get an empty
    // one.
    for (int i = 0; i < ButtonCount; ++i) {
        if (m_bar) {
            m_bar->Button(i)->setToolTip(i < hints.size() ? hints.at(i) : QString());
        }
    }
}

QAbstractButton* TDBNavigator::Button(TNavigateBtn button) const
{
    return m_bar ? m_bar->Button(static_cast<int>(button)) : nullptr;
}

bool TDBNavigator::eventFilter(QObject* watched, QEvent* event)
{
    // Hints show only when the navigator says so; no form-wide setting applies to it here.
    if (event->type() == QEvent::ToolTip && !ShowHint()) {
        // Returning true ends the event here, so the button never shows its tooltip.
        return true;
    }
    return TControl::eventFilter(watched, event);
}

void TDBNavigator::UpdateButtons()
{
    if (!m_bar) {
        return;
    }
    TIBCustomDataSet* ds = m_source ? m_source->DataSet() : nullptr;
    // Starts all false, so a missing or inactive dataset leaves every button disabled.
    std::array<bool, ButtonCount> on{};
    if (ds && ds->Active()) {
        const int row = ds->CurrentRow();
        const TDataSetState state = ds->State();
        const bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
        // At the end only once the cursor is exhausted and the current row is the last one held.
        const bool bof = row <= 0;
        // With 50 rows held and row 49 current, 49 >= 49 holds, yet Next stays enabled while more
        // can be fetched. With no rows and a current row of -1, -1 >= -1 holds as well, so Next
        // and Last are disabled.
        const bool eof = !ds->CanFetchMore() && row >= ds->RecordCount() - 1;
        on[int(TNavigateBtn::nbFirst)] = !bof;
        on[int(TNavigateBtn::nbPrior)] = !bof;
        on[int(TNavigateBtn::nbNext)] = !eof;
        on[int(TNavigateBtn::nbLast)] = !eof;
        on[int(TNavigateBtn::nbInsert)] = true;
        on[int(TNavigateBtn::nbDelete)] = row >= 0;
        on[int(TNavigateBtn::nbEdit)] = !editing && row >= 0;
        on[int(TNavigateBtn::nbPost)] = editing;
        on[int(TNavigateBtn::nbCancel)] = editing;
        on[int(TNavigateBtn::nbRefresh)] = !editing;
    }
    for (int i = 0; i < ButtonCount; ++i) {
        m_bar->Button(i)->setEnabled(on[i]);
    }
}

void TDBNavigator::BtnClick(TNavigateBtn button)
{
    RunGuarded([&] { Act(button); });
    // Re-read once the guarded action returns, whether or not the dataset emitted a signal for it.
    UpdateButtons();
}

void TDBNavigator::Act(TNavigateBtn button)
{
    TIBCustomDataSet* ds = m_source ? m_source->DataSet() : nullptr;
    // Checked again here because BtnClick is public and does not look at whether the button is
    // enabled. A dataset that is not null also proves that m_source is set.
    if (!ds || !ds->Active() || m_source->Busy()) {
        return;
    }
    switch (button) {
    case TNavigateBtn::nbFirst:
        // Typed text goes into the fields before the cursor moves. If an updater refuses it by
        // throwing, First is not reached and the user stays on the row; the other moves, Insert
        // and Post rely on the same order.
        m_source->UpdateData();
        ds->First();
        break;
    case TNavigateBtn::nbPrior:
        m_source->UpdateData();
        ds->Prior();
        break;
    case TNavigateBtn::nbNext:
        m_source->UpdateData();
        ds->Next();
        break;
    case TNavigateBtn::nbLast:
        m_source->UpdateData();
        ds->Last();
        break;
    case TNavigateBtn::nbInsert:
        m_source->UpdateData();
        ds->Insert();
        break;
    case TNavigateBtn::nbDelete:
        // Asked before anything is touched, so a refusal leaves a running edit as it was.
        // UpdateData is not called, since text typed in a row about to go need not be valid.
        if (!ConfirmDelete()) {
            return;
        }
        if (ds->State() == TDataSetState::dsEdit) {
            ds->Cancel();
        }
        ds->Delete(); // a row never posted just goes
        break;
    case TNavigateBtn::nbEdit:
        ds->Edit();
        break;
    case TNavigateBtn::nbPost:
        m_source->UpdateData();
        ds->Post();
        break;
    case TNavigateBtn::nbCancel:
        // No UpdateData here either: refused text would otherwise keep the user from cancelling.
        ds->Cancel();
        break;
    case TNavigateBtn::nbRefresh:
        ds->Refresh();
        break;
    }
}
