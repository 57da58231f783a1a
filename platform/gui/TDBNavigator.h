#pragma once

#include <QStringList>

#include "platform/gui/TControl.h"
#include "platform/gui/TDataSource.h"

class NavigatorBar;
class QAbstractButton;

enum class TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

// A bar of ten buttons that act on the dataset of its data source: first, prior, next, last,
// insert, delete (after asking), edit, post, cancel, refresh. A button is enabled only when its
// action makes sense in the dataset's state. Hints holds one tooltip per button, in button order,
// shown as given when ShowHint is on.
//
// Keyboard: the bar is one stop in the focus chain (the buttons themselves take no focus); Left
// and Right pick a button, Space or Enter presses it.
class TDBNavigator : public TControl {
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(QStringList Hints READ Hints WRITE SetHints)
public:
    static constexpr int ButtonCount = 10;

    explicit TDBNavigator(QObject* owner = nullptr);
    ~TDBNavigator() override;

    TDataSource* DataSource() const { return m_source.data(); }
    void SetDataSource(TDataSource* source);
    QStringList Hints() const { return m_hints; }
    void SetHints(const QStringList& hints);

    QAbstractButton* Button(TNavigateBtn button) const;
    // What a click on the button does (guarded, like the click itself).
    void BtnClick(TNavigateBtn button);
    // Re-reads the dataset's state into the buttons' enabled states.
    void UpdateButtons();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Act(TNavigateBtn button);

    NavigatorBar* m_bar;
    QPointer<TDataSource> m_source;
    QStringList m_hints;
};
