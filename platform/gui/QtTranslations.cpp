#include "platform/gui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

#include "platform/core/Errors.h"

namespace {

constexpr const char* kTranslatorName = "sklad_qtbase_ru";

} // namespace

void InstallQtTranslations()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        throw UsageError("InstallQtTranslations: the application object does not exist yet");
    }
    if (app->findChild<QTranslator*>(QString::fromLatin1(kTranslatorName), Qt::FindDirectChildrenOnly)) {
        return;
    }
    auto translator = std::make_unique<QTranslator>();
    translator->setObjectName(QString::fromLatin1(kTranslatorName));
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // QLocale::Russian, not the system's: the window is Russian on every till.
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                          folder)) {
        qWarning("Qt's Russian texts (qtbase_ru.qm) were not found in %s: the standard buttons stay in English",
                 qPrintable(folder));
        return;
    }
    // Owned by the application object from here on, so it lives as long as the texts it serves.
    translator->setParent(app);
    QCoreApplication::installTranslator(translator.release());
}
