#include "tools/widget_gallery.h"

#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

// The gallery is also written by mirast_widget_gallery for a look by eye;
// here it must render in both themes with a Chinese font present.
TEST(WidgetGallery, RendersBothThemesWithChineseFonts)
{
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "install fonts-noto-cjk: layout widths depend on it";
    QTemporaryDir folder;
    ASSERT_TRUE(writeWidgetGallery(folder.path()));
    const QImage light(QDir(folder.path()).filePath(QStringLiteral("gallery-light.png")));
    const QImage dark(QDir(folder.path()).filePath(QStringLiteral("gallery-dark.png")));
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(dark.isNull());
    EXPECT_EQ(light.size(), dark.size());
    // Page colours in the gap between the two boxes of the central area.
    auto darker = [](const QImage& image) {
        qint64 sum = 0;
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7) sum += qGray(image.pixel(x, y));
        return sum / ((image.height() / 7 + 1) * (image.width() / 7 + 1));
    };
    EXPECT_LT(darker(dark), 80);
    EXPECT_GT(darker(light), 180);
    EXPECT_FALSE(isDarkTheme());
}

} // namespace
} // namespace mirast::desktop
