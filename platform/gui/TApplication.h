#pragma once

#include <QString>

#include <exception>
#include <memory>
#include <vector>

#include "platform/gui/BusyIndicator.h"
#include "platform/gui/ProcessEnd.h"

class QApplication;
class TForm;

// The application object: it owns the Qt application and the forms, runs the event loop and is
// the default handling for failures that event handlers let out (a modal message box that tells
// the failure's cause, after which the loop goes on; its full reason goes to the log).
//
// A failure that escapes start-up (CreateForm) is caught by the entry, which has it reported with
// ReportStartupFailure (a message box where a display exists, and stderr always) and ends with
// status 1, so no window is shown and no loop entered.
//
// SIGTERM, SIGHUP and SIGINT end the program at any moment as closing the window would, and a
// display that goes away during the run ends it with status 1, its connections rolled back (see
// ProcessEnd.h). Every call from the GUI layer into handler or dataset code is guarded (Guard.h).
class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Makes the Qt application (unless one exists, as in tests), the font substitutes and the
    // program icon (the resource ":/MAINICON", when the program carries one). Reads no arguments.
    // With no display to show a window on, it says so on stderr and ends the process with
    // status 1 before making anything.
    void Initialize();

    // Creates a form of class T, which loads its definition in its constructor, and stores it in
    // ref. The first form created is the main form: closing it ends Run.
    template <class T>
    void CreateForm(T*& ref)
    {
        auto form = std::make_unique<T>();
        ref = form.get();
        AddForm(std::move(form));
    }

    // Shows the main form and runs the event loop until it is closed; then the forms, with all
    // their components, are destroyed.
    void Run();

    // Start-up failed: tells the user why, then lets the Qt application go (as the end of Run
    // does), so that the entry can return.
    void ReportStartupFailure(std::exception_ptr failure);

    TForm* MainForm() const { return m_forms.empty() ? nullptr : m_forms.front().get(); }

    // The default handling: the failure with its full reason to the log, and a modal error box
    // with what the user is told of it (its cause and the way out, see FailureText.h).
    void HandleException(std::exception_ptr failure);
    static QString TextOf(std::exception_ptr failure);

    // Whether message boxes can be shown: a real display, not offscreen.
    static bool HasDisplay();

private:
    void AddForm(std::unique_ptr<TForm> form);
    void DestroyForms();

    BusyIndicator m_busy;
    ProcessEnd m_end;
    std::unique_ptr<QApplication> m_qapp;
    std::vector<std::unique_ptr<TForm>> m_forms;
};

extern TApplication* const Application;
