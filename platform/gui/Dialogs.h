#pragma once

#include <QString>

#include <initializer_list>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
using TMsgDlgButtons = std::initializer_list<TMsgDlgBtn>;

// Modal result codes.
constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7;
constexpr int mrAll = 8, mrNoToAll = 9, mrYesToAll = 10;

// A modal message box; returns when the user has closed it, with the button that closed it.
// The caption and icon are those of the message type. HelpCtx 0 means no help topic.
int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);

// The question the data controls ask before a record is deleted; true for Yes.
bool ConfirmDelete();
