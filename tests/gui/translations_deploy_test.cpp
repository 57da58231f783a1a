// Qt's standard buttons read Russian once the catalogue is installed, whatever the system locale.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <gtest/gtest.h>

#include "platform/gui/QtTranslations.h"

namespace {

int InstalledTranslators()
{
    return static_cast<int>(QCoreApplication::instance()->findChildren<QTranslator*>().size());
}

} // namespace

TEST(QtTranslations, StandardButtonsReadRussianWhateverTheSystemLocale)
{
    // A till whose system locale is English must still show Russian buttons.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (InstalledTranslators() == 0) {
        QMessageBox before(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
        ASSERT_EQ(before.button(QMessageBox::Yes)->text().remove('&'), "Yes") << "Qt's English texts to start with";
    }

    InstallQtTranslations();

    // What the catalogue itself says, read apart from the one the program installed. It leaves
    // "OK" as it is; the other buttons must come out Cyrillic.
    QTranslator catalogue;
    ASSERT_TRUE(
        catalogue.load(QLocale(QLocale::Russian), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    struct Case {
        QMessageBox::StandardButton button;
        const char* source;  // Qt's own source text of the button
        const char* russian; // nullptr: whatever the catalogue says
    };
    const Case cases[] = {
        {QMessageBox::Ok, "OK", nullptr},
        {QMessageBox::Yes, "&Yes", "Да"},
        {QMessageBox::No, "&No", "Нет"},
        {QMessageBox::Cancel, "Cancel", "Отмена"},
    };
    QMessageBox box(QMessageBox::Question, "t", "x",
                    QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    for (const Case& c : cases) {
        QAbstractButton* button = box.button(c.button);
        ASSERT_NE(button, nullptr) << c.source;
        QString expected = catalogue.translate("QPlatformTheme", c.source);
        if (expected.isEmpty()) {
            expected = QString::fromLatin1(c.source);
        }
        // The mnemonic marker (&) is the platform theme's business, not the translation's.
        EXPECT_EQ(button->text().remove('&'), expected.remove('&')) << c.source;
        if (c.russian) {
            EXPECT_EQ(button->text().remove('&'), QString::fromUtf8(c.russian)) << c.source;
        }
    }
}

TEST(QtTranslations, SecondCallInstallsNothingMore)
{
    InstallQtTranslations();
    const int once = InstalledTranslators();
    InstallQtTranslations();
    EXPECT_EQ(InstalledTranslators(), once);
    EXPECT_EQ(once, 1);
}
