/*
 * Mouse and keyboard both end in the Clicked signal, which carries the button's index from 0 to 9.
 * The shared state is m_marked: Mark sets it and redraws the focus frame, Settle moves it off a
 * disabled button. The event filter, the arrow keys and the focus handlers lead to these two.
 */
#include "platform/gui/NavigatorBar.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QToolButton>

#include "platform/gui/NavigatorGlyphs.h"
#include "platform/gui/TDBNavigator.h"

namespace {

// A flat-sided push button that can show the bar's keyboard mark.
class NavButton : public QToolButton {
public:
    explicit NavButton(QWidget* parent) : QToolButton(parent) {}

    void SetMarked(bool on)
    {
        // Mark calls this on all the buttons at each move; only those that change repaint.
        if (m_marked != on) {
            m_marked = on;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QToolButton::paintEvent(event);
        if (m_marked) {
            QStylePainter p(this);
            QStyleOptionFocusRect opt;
            opt.initFrom(this);
            opt.rect = rect().adjusted(3, 3, -3, -3);
            p.drawPrimitive(QStyle::PE_FrameFocusRect, opt);
        }
    }

private:
    bool m_marked = false;
};

} // namespace

NavigatorBar::NavigatorBar(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    for (int i = 0; i < Count; ++i) {
        auto* b = new NavButton(this);
        b->setFocusPolicy(Qt::NoFocus);
        // Through this filter the bar learns that a button was enabled or disabled.
        b->installEventFilter(this);
        b->setAutoRaise(false);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // The enumerator's value is the button's index, so the enum's order is the order on the
        // bar.
        b->setIcon(NavigatorGlyphs::Glyph(static_cast<TNavigateBtn>(i), 16));
        connect(b, &QToolButton::clicked, this, [this, i] { emit Clicked(i); });
        m_buttons[i] = b;
    }
    LayoutButtons();
}

NavigatorBar::~NavigatorBar() = default;

QAbstractButton* NavigatorBar::Button(int index) const
{
    return index >= 0 && index < Count ? m_buttons[index] : nullptr;
}

QSize NavigatorBar::sizeHint() const
{
    return QSize(25 * Count, 25);
}

void NavigatorBar::LayoutButtons()
{
    // Whole division: a width of 253 gives 25 each, and the last button, from x = 225, takes 28.
    const int w = width() / Count;
    const int h = height();
    // Leaves 4 pixels around the icon within 8 to 16: a side of 18 gives 10, a side of 25 gives
    // 16.
    const int glyph = qBound(8, qMin(w, h) - 8, 16);
    for (int i = 0; i < Count; ++i) {
        const int x = i * w;
        const int bw = (i == Count - 1) ? width() - x : w;
        m_buttons[i]->setGeometry(x, 0, bw, h);
        m_buttons[i]->setIconSize(QSize(glyph, glyph));
    }
}

void NavigatorBar::resizeEvent(QResizeEvent*)
{
    LayoutButtons();
}

void NavigatorBar::Mark(int index)
{
    m_marked = index;
    for (int i = 0; i < Count; ++i) {
        // The cast holds because the constructor stores only NavButton objects. Without focus the
        // index is still kept, but no frame shows.
        static_cast<NavButton*>(m_buttons[i])->SetMarked(hasFocus() && i == m_marked);
    }
}

void NavigatorBar::Settle()
{
    // With every button disabled both searches fail and the mark stays put, so key handling checks
    // isEnabled again.
    if (m_buttons[m_marked]->isEnabled()) {
        return;
    }
    for (int i = m_marked + 1; i < Count; ++i) {
        if (m_buttons[i]->isEnabled()) {
            Mark(i);
            return;
        }
    }
    for (int i = m_marked - 1; i >= 0; --i) {
        if (m_buttons[i]->isEnabled()) {
            Mark(i);
            return;
        }
    }
}

bool NavigatorBar::eventFilter(QObject* watched, QEvent* event)
{
    // Only a mark that shows moves: the bar without focus keeps the button the user left it on.
    if (event->type() == QEvent::EnabledChange && hasFocus() && watched == m_buttons[m_marked]) {
        Settle();
    }
    // The base result lets the button handle the event itself too.
    return QWidget::eventFilter(watched, event);
}

void NavigatorBar::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int step = event->key() == Qt::Key_Right ? 1 : -1;
        // Skips disabled buttons and stops at the ends without wrapping; if none is found the mark
        // stays.
        for (int i = m_marked + step; i >= 0 && i < Count; i += step) {
            if (m_buttons[i]->isEnabled()) {
                Mark(i);
                break;
            }
        }
        event->accept();
        return;
    }
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_buttons[m_marked]->isEnabled()) {
            emit Clicked(m_marked);
        }
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void NavigatorBar::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    Mark(m_marked);
    // Buttons may have been disabled while the bar had no focus, when the filter ignores changes.
    Settle();
}

void NavigatorBar::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Same index, but hasFocus() is now false, so the frame is cleared.
    Mark(m_marked);
}
