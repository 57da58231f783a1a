#pragma once

// Qt's own texts (the standard buttons of message boxes and dialogs, the grid's and editors'
// context menus) in Russian, from the catalogue Debian ships in qt6-translations-l10n. The
// window is always Russian, so the catalogue is loaded whatever the system locale says.
// Call once the application object exists; calling again does nothing. When the catalogue is
// missing, Qt's English texts stay and a warning goes to stderr.
void InstallQtTranslations();
