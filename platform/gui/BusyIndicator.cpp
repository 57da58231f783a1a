#include "platform/gui/BusyIndicator.h"

#include <QApplication>
#include <QCloseEvent>
#include <QProgressDialog>

#include "platform/gui/Guard.h"
#include "platform/gui/ProcessEnd.h"

#include <algorithm>
#include <limits>

namespace {

QString Label(progress::Work work, std::size_t done, std::size_t total)
{
    const QString count = QLocale().toString(static_cast<qulonglong>(done));
    switch (work) {
    case progress::Work::Post:
    case progress::Work::Commit:
        return QStringLiteral("Сохранение изменений на сервере: %1 из %2")
            .arg(count, QLocale().toString(static_cast<qulonglong>(total)));
    case progress::Work::FetchAll:
    case progress::Work::Fetch:
        return QStringLiteral("Чтение строк: прочитано %1").arg(count);
    case progress::Work::Connect:
        return QStringLiteral("Связь с сервером базы данных…");
    case progress::Work::Close:
        return QStringLiteral("Закрытие таблицы…");
    case progress::Work::Open:
        break;
    }
    return QStringLiteral("Открытие таблицы…");
}

// Said from the user's stop until the call given up is back.
const char16_t kGivingUp[] = u"Сервер базы данных не отвечает.\nДействие отменяется: программа закрывает связь с "
                             u"сервером. Подождите.";

} // namespace

// The box of work that cannot stop has no button, and neither Esc nor its title bar closes it.
// The box of work that can stop is not closed by its button either: the button, Esc or the title
// bar only ask for the stop (StopAsked), and the box stays, taking every click away from the
// window, until the work is over.
class BusyBox : public QProgressDialog {
public:
    BusyBox(QWidget* parent, bool canStop) : QProgressDialog(parent), m_canStop(canStop)
    {
        // QProgressDialog hides itself on its button; the window behind it would take clicks
        // while the work still runs.
        // (QProgressDialog makes that connection by name, so it is undone by name.)
        disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
        connect(this, &QProgressDialog::canceled, this, [this] { m_stopAsked = m_stopAsked || m_canStop; });
    }

    bool StopAsked() const { return m_stopAsked; }
    void SetCanStop(bool canStop)
    {
        m_canStop = canStop;
        m_stopAsked = false;
    }

protected:
    void reject() override
    {
        if (m_canStop) {
            emit canceled();
        }
    }
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        if (m_canStop) {
            emit canceled();
        }
    }

private:
    bool m_canStop;
    bool m_stopAsked = false;
};

BusyIndicator::~BusyIndicator()
{
    CloseBox();
}

void BusyIndicator::Begin(progress::Work work, std::size_t total)
{
    RunQtWork([&] {
        if (m_depth++ > 0) {
            return; // the outermost work is the one the user asked for and sees
        }
        m_work = work;
        m_total = total;
        m_clock.start();
        m_lastUpdate = 0;
        m_done = 0;
        m_noAnswer = false;
        if (QApplication::instance()) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
    });
}

bool BusyIndicator::Step(std::size_t done)
{
    // the box is Qt's work under the data layer's call
    bool goOn = true;
    RunQtWork([&] { goOn = StepBox(done); });
    return goOn;
}

void BusyIndicator::End()
{
    RunQtWork([&] {
        if (m_depth == 0 || --m_depth > 0) {
            return;
        }
        CloseBox();
        if (QApplication::instance()) {
            QApplication::restoreOverrideCursor();
        }
    });
}

bool BusyIndicator::StepBox(std::size_t done)
{
    if (ProcessEnd::Requested()) {
        return false; // the program is ending: a read to the last row stops (a post asks Ending)
    }
    if (m_depth == 0 || !QApplication::instance()) {
        return true;
    }
    const qint64 now = m_clock.elapsed();
    if (!m_box) {
        if (now < kShowAfterMs) {
            return true;
        }
        ShowBox();
    } else if (now - m_lastUpdate < kUpdateEveryMs) {
        return m_work != progress::Work::FetchAll || !m_box->StopAsked();
    }
    m_lastUpdate = now;
    m_done = done;
    if (m_total > 0) {
        const auto scaled = static_cast<int>(std::min<std::size_t>(done, m_total) * 1000 / m_total);
        m_box->setValue(scaled);
    }
    m_box->setLabelText(Label(m_work, done, m_total));
    // The box paints and takes its button's click here; the window behind it takes no input.
    QApplication::processEvents();
    return m_work != progress::Work::FetchAll || !m_box || !m_box->StopAsked();
}

bool BusyIndicator::Ending() const
{
    return ProcessEnd::Requested();
}

void BusyIndicator::Wait(progress::PendingCall& call)
{
    RunQtWork([&] {
        bool stopped = false;
        auto stop = [&] {
            stopped = true;
            call.Stop();
            if (m_box) {
                // Until the call is back the box stays, with nothing more to press.
                m_box->setCancelButton(nullptr);
                m_box->SetCanStop(false);
                m_box->setLabelText(QString::fromUtf16(kGivingUp));
            }
        };
        qint64 endAskedAt = -1;
        while (!call.WaitFor(kUpdateEveryMs)) {
            if (!stopped && ProcessEnd::Requested()) {
                if (call.CanStop()) {
                    // the run is ending: the call is given up at once, as the user would give it up
                    stop();
                } else if (endAskedAt < 0) {
                    endAskedAt = m_clock.elapsed();
                } else if (m_clock.elapsed() - endAskedAt >= kCommitGraceOnEndMs) {
                    // A commit is never given up by the user, but the end of the run does not
                    // wait on a server that does not answer: what it may have saved is logged.
                    ProcessEnd::WhileCommitting();
                }
            }
            if (m_depth == 0 || !QApplication::instance()) {
                continue;
            }
            if (!m_box) {
                if (m_clock.elapsed() < kShowAfterMs) {
                    continue;
                }
                ShowBox();
            }
            if (!stopped && call.ElapsedMs() >= kNoAnswerMs) {
                ShowNoAnswer(call);
            }
            // The box paints and takes its button's click; the window behind it takes no input, and
            // the views fetch nothing while work is under way.
            QApplication::processEvents();
            if (m_noAnswer && !stopped && call.CanStop() && m_box && m_box->StopAsked()) {
                stop();
            }
        }
        if (stopped) {
            // Given up: the connection is closed and the work fails once it is back here. The box
            // stays as it is, saying so with no button, until that work has ended.
            m_noAnswer = false;
        } else if (m_noAnswer) {
            EndNoAnswer();
        }
    });
}

void BusyIndicator::ShowNoAnswer(const progress::PendingCall& call)
{
    if (!m_noAnswer) {
        m_noAnswer = true;
        if (call.CanStop()) {
            m_box->setCancelButtonText(QStringLiteral("Не ждать"));
            m_box->SetCanStop(true);
        }
    }
    const QString seconds = QLocale().toString(call.ElapsedMs() / 1000);
    m_box->setLabelText(
        call.CanStop() ? QStringLiteral("Сервер базы данных не отвечает уже %1 с.\nМожно подождать ещё или не ждать: "
                                        "тогда действие не будет выполнено.")
                             .arg(seconds)
                       : QStringLiteral("Сервер базы данных не отвечает уже %1 с.\nИзменения уже переданы серверу: "
                                        "программа ждёт его ответа.")
                             .arg(seconds));
}

void BusyIndicator::EndNoAnswer()
{
    m_noAnswer = false;
    if (!m_box) {
        return;
    }
    // The server answered after all: the box goes on as it was.
    if (m_work == progress::Work::FetchAll) {
        m_box->setCancelButtonText(QStringLiteral("Остановить"));
        m_box->SetCanStop(true);
    } else {
        m_box->setCancelButton(nullptr);
        m_box->SetCanStop(false);
    }
    m_box->setLabelText(Label(m_work, m_done, m_total));
}

void BusyIndicator::ShowBox()
{
    const bool canStop = m_work == progress::Work::FetchAll;
    // A window on its way out (closed, its connection closing) is no parent for the box.
    QWidget* parent = QApplication::activeWindow();
    if (parent && !parent->isVisible()) {
        parent = nullptr;
    }
    auto* box = new BusyBox(parent, canStop);
    box->setWindowTitle(QStringLiteral("Подождите"));
    box->setWindowModality(Qt::ApplicationModal);
    box->setAutoClose(false);
    box->setAutoReset(false);
    box->setMinimumDuration(0);
    if (m_total > 0) {
        box->setRange(0, 1000);
    } else {
        box->setRange(0, 0); // how many rows the table has is not known before they are read
    }
    if (canStop) {
        box->setCancelButtonText(QStringLiteral("Остановить"));
    } else {
        box->setCancelButton(nullptr); // a post goes to its end
    }
    box->setLabelText(Label(m_work, 0, m_total));
    box->setMinimumWidth(360);
    box->show();
    m_box = box;
}

void BusyIndicator::CloseBox()
{
    if (m_box) {
        // not from within the box's own events: End comes from the work, after its step
        delete m_box.data();
    }
}
