#pragma once

#include "platform/gui/TControl.h"

class QPushButton;

// A push button. OnClick runs, through the guard, when the user presses it.
class TButton : public TControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    explicit TButton(QObject* owner = nullptr);
    ~TButton() override;

    QString Caption() const;
    void SetCaption(const QString& caption);

    bool SetEvent(const QString& event, TNotifyEvent handler) override;
    // What a press does: runs OnClick, if any, guarded.
    void Click();

private:
    QPushButton* m_button;
    TNotifyEvent m_onClick;
};
