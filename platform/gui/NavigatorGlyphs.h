#pragma once

#include <QIcon>

enum class TNavigateBtn;

// The navigator's button pictures, drawn rather than loaded, so they scale with the button.
namespace NavigatorGlyphs {
QIcon Glyph(TNavigateBtn button, int size);
}
