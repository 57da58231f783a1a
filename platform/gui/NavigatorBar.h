#pragma once

#include <QWidget>

#include <array>

class QAbstractButton;

// The widget of a navigator: ten buttons side by side across its width, equal in width but for
// the last, which takes what is left over. The buttons take no focus; the bar does, and marks the
// button that Space or Enter would press.
class NavigatorBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int Count = 10;

    explicit NavigatorBar(QWidget* parent = nullptr);
    ~NavigatorBar() override;

    QAbstractButton* Button(int index) const;
    QSize sizeHint() const override;

signals:
    void Clicked(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void LayoutButtons();
    void Mark(int index);

    std::array<QAbstractButton*, Count> m_buttons{};
    int m_marked = 0;
};
