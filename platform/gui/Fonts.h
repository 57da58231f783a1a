#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QVariantMap>

#include <initializer_list>

class QWidget;

// Fonts and colours as window definitions write them.
//
// The definitions name Windows fonts that Debian does not ship. InstallFontSubstitutes() maps them
// to metric-compatible faces from fonts-liberation once per process, before any window is built:
// "Arial" and "MS Sans Serif" both become "Liberation Sans" (the bitmap MS Sans Serif at 11 px is
// matched closest in width by Liberation Sans; DejaVu Sans is about 10% wider and would push the
// auto-sized label past its stored size). The application object and the tests call it.
namespace fonts {

void InstallFontSubstitutes();

// {Name, Height, Color, Style, Charset} -> QFont. Height is in pixels; negative means the character
// height (what QFont::setPixelSize takes), positive the cell height, which is close enough to the
// same at our sizes. Style is a list of "fsBold", "fsItalic", "fsUnderline", "fsStrikeOut".
// Charset is accepted and ignored: Qt works in Unicode. Throws std::invalid_argument on an
// unknown key or style.
QFont FromMap(const QVariantMap& font);
// The Color of a font map, or an invalid colour when it has none.
QColor ColorOf(const QVariantMap& font, const QPalette& palette);

// Sets the widget's font from a font map and, when the map has a Color, that colour in each of
// the palette's roles. The whole map is read before the widget is touched, so a map it refuses
// (it throws what FromMap and ColorOf throw) leaves the widget as it was.
void Apply(QWidget& widget, const QVariantMap& font, std::initializer_list<QPalette::ColorRole> roles);

// "clBtnFace", "clWindowText", ... -> the colour of the system palette; "#rrggbb" literal.
// Throws std::invalid_argument on a name it does not know.
QColor ColorFromName(const QString& name, const QPalette& palette);

} // namespace fonts
