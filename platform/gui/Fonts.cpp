/*
 * Turns font settings held in variant maps into Qt fonts and colours and puts them on widgets.
 * Apply builds the font through FromMap and the colour through ColorOf, which hands the name to
 * ColorFromName. Names are looked up in the palette passed in, so one name can give different
 * colours on different widgets.
 */
#include "platform/gui/Fonts.h"

#include <QStringList>
#include <QWidget>

#include <stdexcept>

namespace fonts {

void InstallFontSubstitutes()
{
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
}

QFont FromMap(const QVariantMap& map)
{
    static const QStringList known = {"Name", "Height", "Color", "Style", "Charset"};
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!known.contains(it.key())) {
            throw std::invalid_argument("unknown font setting \"" + it.key().toStdString() + "\"");
        }
    }
    QFont font;
    if (map.contains("Name")) {
        font.setFamily(map.value("Name").toString());
    }
    if (map.contains("Height")) {
        // The sign is dropped: -11 and 11 both give 11 pixels. Zero, which toInt also returns for
        // text that is no number, keeps the default font's size.
        const int height = map.value("Height").toInt();
        if (height != 0) {
            font.setPixelSize(height < 0 ? -height : height);
        }
    }
    // Setting these even to false marks them as chosen, so a widget given this font does not
    // inherit bold or italic from its parent.
    font.setBold(false);
    font.setItalic(false);
    for (const QVariant& style : map.value("Style").toList()) {
        const QString s = style.toString();
        if (s == "fsBold") {
            font.setBold(true);
        } else if (s == "fsItalic") {
            font.setItalic(true);
        } else if (s == "fsUnderline") {
            font.setUnderline(true);
        } else if (s == "fsStrikeOut") {
            font.setStrikeOut(true);
        } else {
            throw std::invalid_argument("unknown font style \"" + s.toStdString() + "\"");
        }
    }
    return font;
}

QColor ColorOf(const QVariantMap& font, const QPalette& palette)
{
    if (!font.contains("Color")) {
        return {};
    }
    return ColorFromName(font.value("Color").toString(), palette);
}

void Apply(QWidget& widget, const QVariantMap& font, std::initializer_list<QPalette::ColorRole> roles)
{
    const QFont qfont = FromMap(font);
    QPalette pal = widget.palette();
    const QColor color = ColorOf(font, pal);
    widget.setFont(qfont);
    if (color.isValid()) {
        for (const QPalette::ColorRole role : roles) {
            // Without a colour group, setColor changes the active, inactive and disabled groups
            // alike.
            pal.setColor(role, color);
        }
        widget.setPalette(pal);
    }
}

QColor ColorFromName(const QString& name, const QPalette& palette)
{
    struct Entry {
        const char* name;
        QPalette::ColorRole role;
    };
    static const Entry system[] = {
        {"clBtnFace", QPalette::Button},      {"clWindowText", QPalette::WindowText},
        {"clWindow", QPalette::Base},         {"clBtnText", QPalette::ButtonText},
        {"clHighlight", QPalette::Highlight}, {"clHighlightText", QPalette::HighlightedText},
        {"clInfoBk", QPalette::ToolTipBase},  {"clInfoText", QPalette::ToolTipText},
    };
    for (const Entry& e : system) {
        if (name == QLatin1String(e.name)) {
            // Read from the active group, whatever state the widget is in.
            return palette.color(QPalette::Active, e.role);
        }
    }
    // The # test keeps out the plain names QColor also knows, such as "red"; a malformed literal
    // such as "#12" falls through to the throw.
    if (name.startsWith('#')) {
        const QColor literal = QColor::fromString(name);
        if (literal.isValid()) {
            return literal;
        }
    }
    throw std::invalid_argument("unknown colour \"" + name.toStdString() + "\"");
}

} // namespace fonts
