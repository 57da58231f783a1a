#pragma once

#include "platform/gui/TControl.h"

class QLabel;

// A line of static text. With AutoSize (the default) it takes the size of its text in its font
// whenever the text or the font changes, so the stored Width and Height are overridden.
// It takes no keyboard focus.
class TLabel : public TControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
public:
    explicit TLabel(QObject* owner = nullptr);
    ~TLabel() override;

    QString Caption() const;
    void SetCaption(const QString& caption);
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool on);

    // The size the text takes in the label's font: its advance, and a line of the font.
    QSize TextSize() const;

protected:
    void Loaded() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AdjustSize();

    QLabel* m_label;
    bool m_autoSize = true;
};
