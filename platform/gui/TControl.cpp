/*
 * Places one Qt widget on the owner form and keeps the control's own font and hint settings beside
 * it. Geometry is read from and written to the widget itself, with no copy kept here, while hint
 * changes pass through HintChanged, which works out the tooltip afresh.
 */
#include "platform/gui/TControl.h"

#include <QPalette>

#include <stdexcept>

#include "platform/gui/Fonts.h"

TControl::TControl(QObject* owner, QWidget* widget) : TComponent(owner), m_widget(widget)
{
    // With an owner that is no QWidget, the widget gets no parent here and is freed by the
    // destructor.
    if (auto* parent = qobject_cast<QWidget*>(owner); parent && m_widget) {
        m_widget->setParent(parent);
    }
}

TControl::~TControl()
{
    // The widget is a child of the form; when the control goes first, its widget goes with it.
    delete m_widget.data();
}

int TControl::Left() const
{
    return m_widget ? m_widget->x() : 0;
}

void TControl::SetLeft(int v)
{
    m_widget->move(v, m_widget->y());
}

int TControl::Top() const
{
    return m_widget ? m_widget->y() : 0;
}

void TControl::SetTop(int v)
{
    m_widget->move(m_widget->x(), v);
}

int TControl::Width() const
{
    return m_widget ? m_widget->width() : 0;
}

void TControl::SetWidth(int v)
{
    m_widget->resize(v, m_widget->height());
}

int TControl::Height() const
{
    return m_widget ? m_widget->height() : 0;
}

void TControl::SetHeight(int v)
{
    m_widget->resize(m_widget->width(), v);
}

void TControl::SetFont(const QVariantMap& font)
{
    // Apply comes first: should it throw, m_font and m_parentFont still describe the font in use.
    fonts::Apply(*m_widget, font, {QPalette::WindowText, QPalette::ButtonText, QPalette::Text});
    m_font = font;
    m_parentFont = false;
}

void TControl::SetParentFont(bool on)
{
    m_parentFont = on;
    if (on) {
        m_font.clear();
        // A default QFont and QPalette set nothing themselves, so the widget takes both from its
        // parent again.
        m_widget->setFont(QFont());
        m_widget->setPalette(QPalette());
    }
}

QString TControl::Hint() const
{
    return m_hint;
}

void TControl::SetHint(const QString& hint)
{
    m_hint = hint;
    HintChanged();
}

void TControl::SetShowHint(bool on)
{
    m_showHint = on;
    m_parentShowHint = false;
    HintChanged();
}

void TControl::SetParentShowHint(bool on)
{
    m_parentShowHint = on;
    HintChanged();
}

void TControl::HintChanged()
{
    if (m_widget) {
        m_widget->setToolTip(EffectiveShowHint() ? m_hint : QString());
    }
}

QList<QWidget*> TControl::FocusWidgets() const
{
    if (!m_widget) {
        return {};
    }
    // StrongFocus contains the TabFocus bit and matches; ClickFocus alone does not.
    if (m_widget->focusPolicy() & Qt::TabFocus) {
        return {m_widget.data()};
    }
    QList<QWidget*> result;
    for (QWidget* w : m_widget->findChildren<QWidget*>()) {
        if (w->focusPolicy() & Qt::TabFocus) {
            result.append(w);
        }
    }
    return result;
}
