#include "platform/gui/Dialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QHash>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>

namespace {

// The window manager draws a box's title in a font of its own, bolder and often larger than the
// box's, beside its icon and buttons; a box only as wide as its text (188 px for the delete
// question) showed "Подт…ение". The box is kept at least as wide as its title needs there.
void FitTitle(QMessageBox& box)
{
    QFont font = box.font();
    font.setBold(true);
    if (font.pixelSize() > 0) {
        font.setPixelSize(std::max(font.pixelSize(), 13));
    } else {
        font.setPointSizeF(std::max(font.pointSizeF(), 10.0));
    }
    constexpr int kTitleBarRest = 120; // the window icon and three buttons, with their margins
    const int width = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + kTitleBarRest;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
}

} // namespace

int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx)
{
    (void)HelpCtx; // there is no help system: no topic is ever shown
    QMessageBox box(QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setText(Msg);
    switch (DlgType) {
    case TMsgDlgType::mtWarning:
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("Предупреждение"));
        break;
    case TMsgDlgType::mtError:
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle(QStringLiteral("Ошибка"));
        break;
    case TMsgDlgType::mtInformation:
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(QStringLiteral("Информация"));
        break;
    case TMsgDlgType::mtConfirmation:
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(QStringLiteral("Подтверждение"));
        break;
    case TMsgDlgType::mtCustom:
        box.setIcon(QMessageBox::NoIcon);
        box.setWindowTitle(QApplication::applicationName());
        break;
    }

    QHash<QAbstractButton*, int> results;
    auto add = [&](QMessageBox::StandardButton standard, int result) {
        results.insert(box.addButton(standard), result);
    };
    for (TMsgDlgBtn b : Buttons) {
        switch (b) {
        case TMsgDlgBtn::mbYes:
            add(QMessageBox::Yes, mrYes);
            break;
        case TMsgDlgBtn::mbNo:
            add(QMessageBox::No, mrNo);
            break;
        case TMsgDlgBtn::mbOK:
            add(QMessageBox::Ok, mrOk);
            break;
        case TMsgDlgBtn::mbCancel:
            add(QMessageBox::Cancel, mrCancel);
            break;
        case TMsgDlgBtn::mbAbort:
            add(QMessageBox::Abort, mrAbort);
            break;
        case TMsgDlgBtn::mbRetry:
            add(QMessageBox::Retry, mrRetry);
            break;
        case TMsgDlgBtn::mbIgnore:
            add(QMessageBox::Ignore, mrIgnore);
            break;
        case TMsgDlgBtn::mbAll:
            results.insert(box.addButton(QStringLiteral("Все"), QMessageBox::AcceptRole), mrAll);
            break;
        case TMsgDlgBtn::mbNoToAll:
            add(QMessageBox::NoToAll, mrNoToAll);
            break;
        case TMsgDlgBtn::mbYesToAll:
            add(QMessageBox::YesToAll, mrYesToAll);
            break;
        case TMsgDlgBtn::mbHelp:
            add(QMessageBox::Help, mrNone);
            break;
        }
    }
    if (results.isEmpty()) {
        add(QMessageBox::Ok, mrOk);
    }
    FitTitle(box);
    box.exec();
    return results.value(box.clickedButton(), mrCancel);
}

bool ConfirmDelete()
{
    return MessageDlg(QStringLiteral("Удалить запись?"), TMsgDlgType::mtConfirmation,
                      {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, 0) == mrYes;
}
