#include "platform/gui/TApplication.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/core/Log.h"
#include "platform/core/Secrets.h"
#include "platform/db/failure/FailureText.h"
#include "platform/db/dataset/TIBCustomDataSet.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/GuardedApplication.h"
#include "platform/gui/PaintThreads.h"
#include "platform/gui/QtTranslations.h"
#include "platform/gui/TForm.h"

namespace {

// Qt keeps references to argc and argv for the life of the application. The program reads no
// command line, so Qt is given the program's name alone.
int g_argc = 1;
char g_programName[] = "sklad";
char* g_argv[] = {g_programName, nullptr};

TApplication g_application;

} // namespace

TApplication* const Application = &g_application;

// The data layer tells of its long work through the busy indicator from the start.
TApplication::TApplication()
{
    progress::SetHandler(&m_busy);
}

TApplication::~TApplication()
{
    DestroyForms();
    m_end.StopWatchingSignals();
    progress::SetHandler(nullptr);
}

void TApplication::Initialize()
{
    if (!QCoreApplication::instance()) {
        ProcessEnd::EndIfNoDisplay();
    }
    ProcessEnd::Prepare();
    KeepPaintThreads();
    if (!QCoreApplication::instance()) {
        m_qapp = std::make_unique<GuardedApplication>(g_argc, g_argv);
    }
    m_end.WatchSignals();
    fonts::InstallFontSubstitutes();
    InstallQtTranslations();
    if (QFile::exists(QStringLiteral(":/MAINICON"))) {
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
    }
}

void TApplication::AddForm(std::unique_ptr<TForm> form)
{
    m_forms.push_back(std::move(form));
}

void TApplication::Run()
{
    if (TForm* main = MainForm()) {
        m_end.WatchSignals();
        // A signal that came while the store was opened ends the run before the window shows.
        if (!ProcessEnd::Requested()) {
            QApplication::setQuitOnLastWindowClosed(true);
            ProcessEnd::RunStarts();
            main->Show();
            // For whoever starts the program and must know when it runs (the tests): a line once
            // the loop has started, the window is shown and the session's signals end the run.
            if (std::getenv("SKLAD_REPORT_READY")) {
                QTimer::singleShot(0, main, [] {
                    std::fputs("sklad: ready\n", stderr);
                    std::fflush(stderr);
                });
            }
            QApplication::exec();
            ProcessEnd::RunEnded();
            // What was never posted goes with the window; the log keeps it. A session that ends
            // has two seconds, so many changes are told only by their count then.
            const bool signalled = ProcessEnd::Requested();
            TIBCustomDataSet::LogDroppedEverywhere(signalled ? QStringLiteral("работа прервана сигналом завершения")
                                                             : QStringLiteral("окно закрыто"),
                                                   signalled);
        }
    }
    // The end of the run: the windows and their components go now, and the Qt application we
    // made after them, while the libraries they use are all still in place (not at static
    // destruction, whose order across libraries is not ours to choose).
    DestroyForms();
    m_end.StopWatchingSignals();
    m_qapp.reset();
}

void TApplication::ReportStartupFailure(std::exception_ptr failure)
{
    // The user gets the cause and the way out; stderr and the log get the engine's own words too.
    const QString text = TextOf(failure);
    Log::Write(QStringLiteral("Запуск не удался"), failure::Logged(failure));
    QString report = QStringLiteral("sklad: ") + text + u'\n';
    for (const QString& line : failure::Details(failure, false)) {
        report += QStringLiteral("  ") + line + u'\n';
    }
    std::fputs(QString::fromStdString(secrets::Scrubbed(report.toStdString())).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    if (HasDisplay()) {
        try {
            MessageDlg(text, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0);
        } catch (...) {
            // stderr has it already
        }
    }
    DestroyForms();
    m_end.StopWatchingSignals();
    m_qapp.reset();
}

void TApplication::DestroyForms()
{
    // The data layer's client library is still loaded here; it may not be at static destruction.
    while (!m_forms.empty()) {
        m_forms.pop_back();
    }
}

QString TApplication::TextOf(std::exception_ptr failure)
{
    return failure::ForUser(failure);
}

void TApplication::HandleException(std::exception_ptr failure)
{
    try {
        const QString text = TextOf(failure);
        Log::Write(QStringLiteral("Ошибка"), failure::Logged(failure));
        MessageDlg(text, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0);
    } catch (const std::bad_alloc&) {
        // the box itself ran out of memory half way: Qt cannot be trusted to go on
        ProcessEnd::ForLackOfMemory();
    } catch (...) {
        // Nothing is left to tell the user with; the loop must go on.
    }
}

bool TApplication::HasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return false;
    }
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}
