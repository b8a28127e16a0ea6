/*
 * Builds the settings window's row of checkable tool buttons, one per tab in allSettingsTabs
 * order. Each button gets an icon from the desktop theme or, failing that, one painted in code. An
 * exclusive QButtonGroup keeps exactly one button checked, and stretches on both sides keep the
 * row centred. A click records the selection before emitting tabSelected. Icons are rebuilt
 * whenever the palette changes, so the drawn symbols follow the text colour.
 */
#include "ui/SettingsTabBar.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <cmath>
#include <numbers>

namespace quorvane {

namespace {

// Every draw helper works in this 24 by 24 logical grid, centred on (12, 12).
constexpr int symbolSize = 24;

QString themeName(std::string_view symbol) {
    if (symbol == "gearshape")
        return QStringLiteral("preferences-system");
    if (symbol == "bell")
        return QStringLiteral("preferences-desktop-notification");
    if (symbol == "iphone")
        return QStringLiteral("phone");
    if (symbol == "checklist")
        return QStringLiteral("view-task");
    return {};
}

void drawGear(QPainter& p) {
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        // Eight teeth at 45 degree steps, each centred 8 units from the middle; i = 2 gives angle
        // pi/2 and a tooth at (12, 20).
        const double angle = i * std::numbers::pi / 4;
        const QPointF centre(12 + 8 * std::cos(angle), 12 + 8 * std::sin(angle));
        teeth.addEllipse(centre, 2.4, 2.4);
    }
    teeth.addEllipse(QPointF(12, 12), 7.5, 7.5);
    QPainterPath hole;
    hole.addEllipse(QPointF(12, 12), 3, 3);
    // simplified() merges the overlapping circles into one outline before the hole is cut, so the
    // overlaps are not left unfilled by the default odd-even fill.
    p.drawPath(teeth.simplified().subtracted(hole));
}

void drawBell(QPainter& p) {
    QPainterPath bell;
    bell.moveTo(5, 17);
    bell.cubicTo(7, 15, 6.5, 11, 7, 9);
    bell.cubicTo(7.5, 5, 16.5, 5, 17, 9);
    bell.cubicTo(17.5, 11, 17, 15, 19, 17);
    bell.closeSubpath();
    p.drawPath(bell);
    p.drawEllipse(QPointF(12, 19.5), 2.2, 2.2);
    p.drawEllipse(QPointF(12, 4.5), 1.4, 1.4);
}

void drawPhone(QPainter& p, const QColor& colour) {
    QPainterPath body;
    body.addRoundedRect(QRectF(7, 2, 10, 20), 2.5, 2.5);
    QPainterPath screen;
    screen.addRect(QRectF(8.5, 5, 7, 13));
    // The body spans x 7 to 17 and the screen 8.5 to 15.5, leaving a 1.5 unit frame at the sides
    // and a taller chin below y 18 for the dot at y 20.
    p.drawPath(body.subtracted(screen));
    p.setBrush(colour);
    p.drawEllipse(QPointF(12, 20), 0.9, 0.9);
}

void drawChecklist(QPainter& p, const QColor& colour) {
    // The ticks and lines are stroked rather than filled, so the brush is cleared and a
    // round-capped pen replaces the NoPen that drawnSymbol set.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (int row = 0; row < 3; ++row) {
        // Rows fall at y = 5, 12 and 19; each tick dips 1.6 below its row, then rises to 1.8 above
        // it.
        const double y = 5 + row * 7;
        p.drawPolyline(QPolygonF({QPointF(2.5, y), QPointF(4, y + 1.6), QPointF(7, y - 1.8)}));
        p.drawLine(QPointF(10, y), QPointF(21, y));
    }
}

QPixmap drawnSymbol(std::string_view symbol, const QColor& colour, qreal ratio) {
    // The pixmap holds ratio times 24 device pixels but paints in 24 logical units, so ratio 2
    // gives a 48 by 48 image drawn with the same coordinates.
    QPixmap pixmap(QSize(symbolSize, symbolSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new QPixmap's content is undefined, so it is cleared to transparent before painting.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // An unknown name draws nothing and yields a fully transparent pixmap.
    if (symbol == "gearshape")
        drawGear(p);
    else if (symbol == "bell")
        drawBell(p);
    else if (symbol == "iphone")
        drawPhone(p, colour);
    else if (symbol == "checklist")
        drawChecklist(p, colour);
    return pixmap;
}

} // namespace

QIcon settingsSymbol(std::string_view symbol, const QColor& colour) {
    const QIcon themed = QIcon::fromTheme(themeName(symbol));
    if (!themed.isNull())
        return themed;
    QIcon icon;
    // Both 1x and 2x pixmaps are added so QIcon can pick the sharper one on a high-density screen.
    icon.addPixmap(drawnSymbol(symbol, colour, 1));
    icon.addPixmap(drawnSymbol(symbol, colour, 2));
    return icon;
}

SettingsTabBar::SettingsTabBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settingsTabBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 4);
    layout->setSpacing(4);
    layout->addStretch();
    auto* group = new QButtonGroup(this);
    for (SettingsTab tab : allSettingsTabs) {
        auto* button = new QToolButton(this);
        // Gives names such as "tab-phone", built from the tab's identifier.
        button->setObjectName(QStringLiteral("tab-") + QString::fromUtf8(identifier(tab)));
        button->setText(title(tab));
        button->setAccessibleName(title(tab));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(symbolSize, symbolSize));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setMinimumWidth(72);
        group->addButton(button);
        layout->addWidget(button);
        buttons_[tab] = button;
        // select runs before the emit, so a listener that reads selected() already sees the new
        // tab.
        connect(button, &QToolButton::clicked, this, [this, tab] {
            select(tab);
            emit tabSelected(tab);
        });
    }
    layout->addStretch();
    // selected_ starts as general, so the first button opens checked.
    buttons_[selected_]->setChecked(true);
    drawIcons();
}

void SettingsTabBar::select(SettingsTab tab) {
    selected_ = tab;
    buttons_[tab]->setChecked(true);
}

void SettingsTabBar::changeEvent(QEvent* event) {
    // Drawn icons fix their colour when they are made, so a palette change has to rebuild them.
    if (event->type() == QEvent::PaletteChange)
        drawIcons();
    QWidget::changeEvent(event);
}

void SettingsTabBar::drawIcons() {
    const QColor colour = palette().color(QPalette::ButtonText);
    for (auto& [tab, button] : buttons_)
        button->setIcon(settingsSymbol(symbolName(tab), colour));
}

} // namespace quorvane
