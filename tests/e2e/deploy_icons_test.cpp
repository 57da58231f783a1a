// The icons installed for the desktop's menu are the program's own icon, pixel for pixel, at
// every size: each pixel of the .ico becomes a square block, transparency included.
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

TEST(DeployIcons, RenderedSizesMatchTheProgramIcon)
{
    const QStringList icons = QDir(SKLAD_SOURCE_DIR "/app").entryList({"*.ico"}, QDir::Files);
    ASSERT_FALSE(icons.isEmpty());
    QImage ico(QString(SKLAD_SOURCE_DIR "/app/") + icons.first());
    ASSERT_FALSE(ico.isNull());
    ico = ico.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(ico.size(), QSize(32, 32));

    bool someTransparent = false;
    for (int scale : {1, 2, 4, 8}) {
        const int n = 32 * scale;
        const QString path = QString(SKLAD_BINARY_DIR "/share/icons/hicolor/%1x%1/apps/sklad.png").arg(n);
        QImage png(path);
        ASSERT_FALSE(png.isNull()) << path.toStdString();
        png = png.convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(png.size(), QSize(n, n)) << path.toStdString();
        int differing = 0;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const QRgb want = ico.pixel(x / scale, y / scale);
                const QRgb got = png.pixel(x, y);
                // A transparent pixel has no colour to compare.
                const bool same = qAlpha(want) == 0 ? qAlpha(got) == 0 : got == want;
                differing += same ? 0 : 1;
                someTransparent = someTransparent || qAlpha(got) == 0;
            }
        }
        EXPECT_EQ(differing, 0) << path.toStdString();
    }
    EXPECT_TRUE(someTransparent) << "the icon's transparency mask is lost";

    QFile svg(SKLAD_BINARY_DIR "/share/icons/hicolor/scalable/apps/sklad.svg");
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QByteArray text = svg.readAll();
    EXPECT_TRUE(text.startsWith("<svg ")) << text.left(80).toStdString();
    EXPECT_TRUE(text.contains("viewBox=\"0 0 32 32\""));
}
