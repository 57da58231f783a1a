#pragma once

#include <QWidget>

#include <array>

class QAbstractButton;

// The widget of a navigator: ten buttons side by side across its width, equal in width but for
// the last, which takes what is left over. The buttons take no focus; the bar does, and marks the
// button that Space or Enter would press (never a disabled one).
class NavigatorBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int Count = 10;

    explicit NavigatorBar(QWidget* parent = nullptr);
    ~NavigatorBar() override;

    QAbstractButton* Button(int index) const;
    // The button Space or Enter would press; never a disabled one while another is enabled.
    int Marked() const { return m_marked; }
    QSize sizeHint() const override;

signals:
    void Clicked(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LayoutButtons();
    void Mark(int index);
    // The mark moves off a button that is disabled: to the next enabled one, else the previous.
    void Settle();

    std::array<QAbstractButton*, Count> m_buttons{};
    int m_marked = 0;
};
