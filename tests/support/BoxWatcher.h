#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

namespace fbtest {

// Answers each modal message box as it appears and keeps its text. The box gets the button asked
// for; one without it, or any box when none is asked for, gets its first button.
class BoxWatcher {
public:
    explicit BoxWatcher(QMessageBox::StandardButton answer = QMessageBox::NoButton) : m_answer(answer)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                return;
            }
            texts << box->text();
            QAbstractButton* b = m_answer != QMessageBox::NoButton ? box->button(m_answer) : nullptr;
            if (!b && !box->buttons().isEmpty()) {
                b = box->buttons().first();
            }
            if (b) {
                b->click();
            }
        });
        m_timer.start(10);
    }
    void Answer(QMessageBox::StandardButton answer) { m_answer = answer; }
    QStringList Take()
    {
        QStringList t = texts;
        texts.clear();
        return t;
    }

    QStringList texts;

private:
    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
};

} // namespace fbtest
