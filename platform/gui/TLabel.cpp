#include "platform/gui/TLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>

TLabel::TLabel(QObject* owner) : TControl(owner, new QLabel), m_label(static_cast<QLabel*>(Widget()))
{
    m_label->setFocusPolicy(Qt::NoFocus);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setMargin(0);
    m_label->setIndent(0);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->installEventFilter(this);
    AdjustSize();
}

TLabel::~TLabel() = default;

QString TLabel::Caption() const
{
    return m_label->text();
}

void TLabel::SetCaption(const QString& caption)
{
    m_label->setText(caption);
    AdjustSize();
}

void TLabel::SetAutoSize(bool on)
{
    m_autoSize = on;
    AdjustSize();
}

QSize TLabel::TextSize() const
{
    const QFontMetrics fm(m_label->font());
    return {fm.horizontalAdvance(m_label->text()), fm.lineSpacing()};
}

void TLabel::Loaded()
{
    // Settings arrive in any order; the stored Width and Height give way to the text's size.
    AdjustSize();
}

void TLabel::AdjustSize()
{
    if (m_autoSize) {
        m_label->resize(TextSize());
    }
}

bool TLabel::eventFilter(QObject* watched, QEvent* event)
{
    // The font arrives from the form (ParentFont) after the caption was set.
    if (watched == m_label && event->type() == QEvent::FontChange) {
        AdjustSize();
    }
    return TControl::eventFilter(watched, event);
}
