#include "ui/MenuBarIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvane {

namespace {

constexpr qreal gridSize = 64;
constexpr qreal squarePoints = 18;

struct Mark {
    QColor colour; // invalid for unknown: the ring colour
    qreal strokeFactor;
    QPointF centre; // on the grid, y downwards
};

Mark markFor(HealthLevel level) {
    // The grid's y axis points up; Qt's points down.
    switch (level) {
    case HealthLevel::green:
        return {QColor::fromRgbF(0.19f, 0.86f, 0.40f), 1.6, {56, gridSize - 17}};
    case HealthLevel::amber:
        return {QColor::fromRgbF(1.0f, 0.62f, 0.0f), 1.9, {56, gridSize - 17}};
    case HealthLevel::red:
        return {QColor::fromRgbF(1.0f, 0.23f, 0.19f), 1.9, {56, gridSize - 17}};
    case HealthLevel::unknown:
        return {QColor(), 1.35, {56, gridSize - 10}};
    }
    return {QColor(), 1.35, {56, gridSize - 10}};
}

// A white exclamation mark centred on the origin: the bar above, the dot below.
void drawExclamation(QPainter& p, qreal barWidth, qreal barHeight, qreal dotDiameter) {
    const qreal gap = 0.8;
    const qreal total = barHeight + gap + dotDiameter;
    const qreal top = -total / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(-barWidth / 2, top, barWidth, barHeight), barWidth / 2, barWidth / 2);
    p.drawEllipse(QRectF(-dotDiameter / 2, top + barHeight + gap, dotDiameter, dotDiameter));
}

void drawMark(QPainter& p, HealthLevel level, const QColor& ring) {
    const Mark mark = markFor(level);
    p.save();
    p.translate(mark.centre);
    p.scale(mark.strokeFactor, mark.strokeFactor);
    switch (level) {
    case HealthLevel::green:
        p.setPen(Qt::NoPen);
        p.setBrush(mark.colour);
        p.drawEllipse(QPointF(0, 0), 6.5, 6.5);
        break;
    case HealthLevel::amber: {
        QPainterPath triangle;
        triangle.moveTo(0, -9);
        triangle.lineTo(9.5, 7.5);
        triangle.lineTo(-9.5, 7.5);
        triangle.closeSubpath();
        QPen outline(mark.colour, 2.5);
        outline.setJoinStyle(Qt::RoundJoin);
        p.setPen(outline);
        p.setBrush(mark.colour);
        p.drawPath(triangle);
        // The triangle's body sits low, so the mark does too.
        p.translate(0, 1.5);
        drawExclamation(p, 2.6, 6.5, 3.0);
        break;
    }
    case HealthLevel::red:
        p.setPen(Qt::NoPen);
        p.setBrush(mark.colour);
        p.drawEllipse(QPointF(0, 0), 8.5, 8.5);
        drawExclamation(p, 2.8, 7.5, 3.2);
        break;
    case HealthLevel::unknown:
        p.setPen(QPen(ring, 2.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0, 0), 4.5, 4.5);
        break;
    }
    p.restore();
}

} // namespace

bool prefersLightRing(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QImage menuBarIcon(HealthLevel level, bool lightRing, qreal devicePixelRatio) {
    const qreal widthPoints = level == HealthLevel::unknown ? 18 : 21;
    QImage image(qRound(widthPoints * devicePixelRatio), qRound(squarePoints * devicePixelRatio),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ring = lightRing ? Qt::white : Qt::black;
    const qreal scale = squarePoints / gridSize;

    // The arcs' width is given in points, so they are stroked before the grid is scaled.
    QPen arcPen(ring, 1.3);
    arcPen.setCapStyle(Qt::RoundCap);
    p.setPen(arcPen);
    p.setBrush(Qt::NoBrush);
    for (const qreal radius : {28.0, 19.0, 10.0}) {
        const qreal r = radius * scale;
        const QPointF centre(32 * scale, 32 * scale);
        p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 0, 90 * 16);
    }

    p.scale(scale, scale);
    drawMark(p, level, ring);
    return image;
}

QIcon menuBarIconSet(HealthLevel level, bool lightRing) {
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0})
        icon.addPixmap(QPixmap::fromImage(menuBarIcon(level, lightRing, ratio)));
    return icon;
}

} // namespace quorvane
