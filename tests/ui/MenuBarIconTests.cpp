#include "ui/MenuBarIcon.h"

#include "Screenshots.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace quorvane {
namespace {
using testing::saveScreenshot;

struct IconCase {
    const char* name;
    HealthLevel level;
    int widthPoints;
    QColor markColour; // invalid: no coloured mark
};

class MenuBarIconTest : public ::testing::TestWithParam<IconCase> {};

// Colour of the pixel at grid position (x, y), y upwards as the grid is drawn.
QColor atGrid(const QImage& image, qreal x, qreal y) {
    const qreal perGrid = image.height() / 64.0;
    return image.pixelColor(int(x * perGrid), int((64 - y) * perGrid));
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3 && a.alpha() == 255;
}

bool isColoured(const QColor& c) {
    return c.alpha() > 0 &&
           (std::abs(c.red() - c.green()) > 40 || std::abs(c.green() - c.blue()) > 40);
}

TEST_P(MenuBarIconTest, HasItsSizeAndMarkAtBothRatios) {
    const IconCase& c = GetParam();
    for (const qreal ratio : {1.0, 2.0}) {
        for (const bool light : {false, true}) {
            const QImage image = menuBarIcon(c.level, light, ratio);
            EXPECT_EQ(image.size(), QSize(int(c.widthPoints * ratio), int(18 * ratio)));
            EXPECT_EQ(image.deviceIndependentSize(), QSizeF(c.widthPoints, 18));
            // Beside the exclamation mark, inside the mark.
            const QColor mark = atGrid(image, 56 + 4.5, 17);
            if (c.markColour.isValid()) {
                EXPECT_TRUE(near(mark, c.markColour)) << mark.name().toStdString();
            } else {
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        ASSERT_FALSE(isColoured(image.pixelColor(x, y))) << x << "," << y;
            }
            // The outer arc crosses the top-right diagonal in the ring colour.
            const QColor ring = atGrid(image, 32 + 28 * 0.7071, 32 + 28 * 0.7071);
            EXPECT_GT(ring.alpha(), 100);
            EXPECT_EQ(ring.lightness() > 128, light);
            // On the panel colour it is made for, enlarged so a person can judge the shape.
            QImage shown(image.size() * 8, QImage::Format_ARGB32);
            shown.fill(light ? QColor(40, 40, 40) : QColor(236, 236, 236));
            QPainter(&shown).drawImage(QRect(QPoint(), shown.size()), image);
            saveScreenshot(shown, QString("icon-%1-%2-x%3")
                                      .arg(c.name, light ? "dark-panel" : "light-panel")
                                      .arg(int(ratio)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, MenuBarIconTest,
                         ::testing::Values(IconCase{"green", HealthLevel::green, 21,
                                                    QColor::fromRgbF(0.19f, 0.86f, 0.40f)},
                                           IconCase{"amber", HealthLevel::amber, 21,
                                                    QColor::fromRgbF(1.0f, 0.62f, 0.0f)},
                                           IconCase{"red", HealthLevel::red, 21,
                                                    QColor::fromRgbF(1.0f, 0.23f, 0.19f)},
                                           IconCase{"unknown", HealthLevel::unknown, 18, QColor()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MenuBarIcon, MarksHaveWhiteExclamationOnlyForWarnings) {
    // The marks differ in shape, not only in colour: the warning and the alert carry a white
    // exclamation mark at their centre line, the solid disc does not.
    EXPECT_EQ(atGrid(menuBarIcon(HealthLevel::red, false, 2), 56, 20), QColor(Qt::white));
    EXPECT_NE(atGrid(menuBarIcon(HealthLevel::green, false, 2), 56, 20), QColor(Qt::white));
}

TEST(MenuBarIcon, RingFollowsThePalette) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QPalette light;
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    EXPECT_TRUE(prefersLightRing(dark));
    EXPECT_FALSE(prefersLightRing(light));
}

} // namespace
} // namespace quorvane
