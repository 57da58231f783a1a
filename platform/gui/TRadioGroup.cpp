#include "platform/gui/TRadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QPainter>
#include <QRadioButton>
#include <QStyleOptionFrame>

#include <algorithm>

#include "platform/gui/Guard.h"

namespace {

// A group box whose caption sits on its frame's top line, the line broken behind the caption's
// text, with the items inside the frame: as a radio group is drawn, whatever the style's own
// group box looks like (Fusion puts the title above the frame).
class CaptionOnFrame : public QGroupBox {
public:
    // Where the frame's top line runs and how far the caption stands in from the left edge.
    int FrameTop() const { return fontMetrics().height() / 2; }
    static constexpr int kCaptionIndent = 8;

    QRect CaptionRect() const
    {
        return QRect(kCaptionIndent, 0, fontMetrics().horizontalAdvance(title()), fontMetrics().height());
    }

    // The items stand inside the frame, under the caption's line. The style works out margins
    // of its own for its own title whenever the title, font or style change; these replace them.
    void PlaceContents() { setContentsMargins(2, fontMetrics().height(), 2, 2); }

protected:
    void changeEvent(QEvent* event) override
    {
        QGroupBox::changeEvent(event);
        PlaceContents();
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // An etched frame, its top line through the middle of the caption.
        const QRect frame = rect().adjusted(0, FrameTop(), -1, -1);
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(frame.adjusted(0, 0, -1, -1));
        p.setPen(palette().color(QPalette::Light));
        p.drawRect(frame.adjusted(1, 1, 0, 0));
        if (!title().isEmpty()) {
            const QRect caption = CaptionRect();
            p.fillRect(caption, palette().brush(backgroundRole()));
            style()->drawItemText(&p, caption, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), title(),
                                  QPalette::WindowText);
        }
    }
};

} // namespace

TRadioGroup::TRadioGroup(QObject* owner)
    : TControl(owner, new CaptionOnFrame), m_box(static_cast<QGroupBox*>(Widget())), m_layout(new QGridLayout(m_box)),
      m_group(new QButtonGroup(this))
{
    m_box->setFocusPolicy(Qt::NoFocus);
    static_cast<CaptionOnFrame*>(m_box)->PlaceContents();
    m_layout->setContentsMargins(8, 0, 8, 0);
    m_layout->setVerticalSpacing(0);
    m_group->setExclusive(true);
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { Picked(id); });
}

TRadioGroup::~TRadioGroup() = default;

QString TRadioGroup::Caption() const
{
    return m_box->title();
}

void TRadioGroup::SetCaption(const QString& caption)
{
    m_box->setTitle(caption);
    static_cast<CaptionOnFrame*>(m_box)->PlaceContents();
}

void TRadioGroup::SetItems(const QStringList& items)
{
    m_items = items;
    Rebuild();
}

void TRadioGroup::SetColumns(int columns)
{
    m_columns = std::max(1, columns);
    Rebuild();
}

void TRadioGroup::SetItemIndex(int index)
{
    // Kept as asked even before the items exist: a definition may set the index first.
    m_wantedIndex = index;
    m_itemIndex = (index >= 0 && index < m_buttons.size()) ? index : -1;
    // An exclusive group will not uncheck its last button; lift that while clearing.
    m_group->setExclusive(false);
    for (int i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setChecked(i == m_itemIndex);
    }
    m_group->setExclusive(true);
}

bool TRadioGroup::SetEvent(const QString& event, TNotifyEvent handler)
{
    if (event == QLatin1String("OnClick")) {
        m_onClick = std::move(handler);
        return true;
    }
    return TControl::SetEvent(event, std::move(handler));
}

QRadioButton* TRadioGroup::Button(int index) const
{
    return (index >= 0 && index < m_buttons.size()) ? m_buttons[index] : nullptr;
}

QList<QWidget*> TRadioGroup::FocusWidgets() const
{
    QList<QWidget*> result;
    for (QRadioButton* b : m_buttons) {
        result.append(b);
    }
    return result;
}

void TRadioGroup::Rebuild()
{
    for (QRadioButton* b : m_buttons) {
        m_group->removeButton(b);
        delete b;
    }
    m_buttons.clear();
    const int rows = (static_cast<int>(m_items.size()) + m_columns - 1) / m_columns;
    for (int i = 0; i < m_items.size(); ++i) {
        auto* b = new QRadioButton(m_items[i], m_box);
        b->setFocusPolicy(Qt::StrongFocus);
        m_group->addButton(b, i);
        m_layout->addWidget(b, rows ? i % rows : 0, rows ? i / rows : 0);
        m_buttons.append(b);
    }
    m_layout->activate();
    SetItemIndex(m_wantedIndex);
}

void TRadioGroup::Picked(int index)
{
    if (index == m_itemIndex) {
        return;
    }
    m_itemIndex = index;
    m_wantedIndex = index;
    if (m_onClick) {
        RunGuarded([this] { m_onClick(this); });
    }
}
