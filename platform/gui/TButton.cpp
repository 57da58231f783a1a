/*
 * Wraps a QPushButton as a control whose press, by the user or by a direct call to Click, runs the
 * stored OnClick handler through the guard.
 */
#include "platform/gui/TButton.h"

#include <QPushButton>

#include "platform/gui/Guard.h"

TButton::TButton(QObject* owner) : TControl(owner, new QPushButton), m_button(static_cast<QPushButton*>(Widget()))
{
    // In a QDialog a push button is auto-default, so Enter could press it; this turns that off.
    m_button->setAutoDefault(false);
    connect(m_button, &QPushButton::clicked, this, [this] { Click(); });
}

TButton::~TButton() = default;

QString TButton::Caption() const
{
    return m_button->text();
}

void TButton::SetCaption(const QString& caption)
{
    m_button->setText(caption);
}

bool TButton::SetEvent(const QString& event, TNotifyEvent handler)
{
    if (event == QLatin1String("OnClick")) {
        m_onClick = std::move(handler);
        return true;
    }
    return TControl::SetEvent(event, std::move(handler));
}

void TButton::Click()
{
    if (m_onClick) {
        RunGuarded([this] { m_onClick(this); });
    }
}
