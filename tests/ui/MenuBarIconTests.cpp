#include "ui/MenuBarIcon.h"

#include "Screenshots.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>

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

double luminance(const QColor& c) {
    const auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The tray's background is not the palette's: on a black and on a white panel, whichever ring
// the palette chose, both the arcs and the mark have an outline that stands out.
TEST_P(MenuBarIconTest, EveryPartStandsOutOnBlackAndOnWhite) {
    const IconCase& c = GetParam();
    for (const bool light : {false, true}) {
        for (const QColor background : {QColor(Qt::black), QColor(Qt::white)}) {
            const QImage icon = menuBarIcon(c.level, light, 1);
            QImage shown(icon.size(), QImage::Format_RGB32);
            shown.fill(background);
            QPainter(&shown).drawImage(0, 0, icon);
            // Pixels that contrast with the panel at 3:1, on the arcs (left of the mark) and on
            // the mark (its lower right corner).
            int arcs = 0;
            int mark = 0;
            const qreal perGrid = shown.height() / 64.0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    if (contrast(shown.pixelColor(x, y), background) < 3)
                        continue;
                    if (x < 40 * perGrid)
                        ++arcs;
                    else if (y > 36 * perGrid)
                        ++mark;
                }
            const std::string where = std::string(light ? "light ring" : "dark ring") + " on " +
                                      background.name().toStdString();
            EXPECT_GE(arcs, 12) << where;
            EXPECT_GE(mark, 6) << where;
            QImage large = shown.scaled(shown.size() * 8);
            saveScreenshot(large, QString("icon-%1-%2-on-%3")
                                      .arg(c.name, light ? "light-ring" : "dark-ring",
                                           background == Qt::black ? "black" : "white"));
        }
    }
}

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
