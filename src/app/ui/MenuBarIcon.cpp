#include "ui/MenuBarIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvane {

namespace {

constexpr qreal gridSize = 64;
constexpr qreal squarePoints = 18;
// In points: the contrasting halo around the whole drawing, and the dark edge (half inside,
// half outside) of a coloured mark.
constexpr qreal haloWidth = 1.0;
constexpr qreal edgeWidth = 1.0;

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

// The mark's outline on the grid, about its centre, before the stroke factor: what is filled in
// the mark's colour (or, for unknown, in the ring colour).
QPainterPath markShape(HealthLevel level) {
    QPainterPath shape;
    switch (level) {
    case HealthLevel::green:
        shape.addEllipse(QPointF(0, 0), 6.5, 6.5);
        break;
    case HealthLevel::amber: {
        QPainterPath triangle;
        triangle.moveTo(0, -9);
        triangle.lineTo(9.5, 7.5);
        triangle.lineTo(-9.5, 7.5);
        triangle.closeSubpath();
        QPainterPathStroker outline;
        outline.setWidth(2.5);
        outline.setJoinStyle(Qt::RoundJoin);
        shape = triangle.united(outline.createStroke(triangle));
        break;
    }
    case HealthLevel::red:
        shape.addEllipse(QPointF(0, 0), 8.5, 8.5);
        break;
    case HealthLevel::unknown: {
        QPainterPath circle;
        circle.addEllipse(QPointF(0, 0), 4.5, 4.5);
        QPainterPathStroker ring;
        ring.setWidth(2.4);
        shape = ring.createStroke(circle);
        break;
    }
    }
    return shape;
}

void drawExclamationFor(QPainter& p, HealthLevel level) {
    switch (level) {
    case HealthLevel::amber:
        // The triangle's body sits low, so the mark does too.
        p.translate(0, 1.5);
        drawExclamation(p, 2.6, 6.5, 3.0);
        break;
    case HealthLevel::red:
        drawExclamation(p, 2.8, 7.5, 3.2);
        break;
    case HealthLevel::green:
    case HealthLevel::unknown:
        break;
    }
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
    p.setPen(Qt::NoPen);
    const QColor ring = lightRing ? Qt::white : Qt::black;
    const qreal scale = squarePoints / gridSize;

    // Everything in points. The arcs' width is given in points, so they are stroked at that
    // scale.
    QPainterPath arcs;
    for (const qreal radius : {28.0, 19.0, 10.0}) {
        const qreal r = radius * scale;
        const QRectF box(32 * scale - r, 32 * scale - r, 2 * r, 2 * r);
        arcs.arcMoveTo(box, 0);
        arcs.arcTo(box, 0, 90);
    }
    QPainterPathStroker arcStroke;
    arcStroke.setWidth(1.3);
    arcStroke.setCapStyle(Qt::RoundCap);
    const QPainterPath arcShape = arcStroke.createStroke(arcs);

    const Mark mark = markFor(level);
    QTransform toPoints;
    toPoints.scale(scale, scale);
    toPoints.translate(mark.centre.x(), mark.centre.y());
    toPoints.scale(mark.strokeFactor, mark.strokeFactor);
    const QPainterPath shape = toPoints.map(markShape(level));
    const QColor fill = mark.colour.isValid() ? mark.colour : ring;

    // The tray's colour is not the palette's: a halo in the colour opposite the ring keeps the
    // arcs and the mark visible on a black and on a white panel alike.
    QPainterPathStroker haloStroke;
    haloStroke.setWidth(2 * haloWidth);
    haloStroke.setJoinStyle(Qt::RoundJoin);
    haloStroke.setCapStyle(Qt::RoundCap);
    const QPainterPath outline = arcShape.united(shape);
    p.setBrush(lightRing ? QColor(0, 0, 0, 200) : QColor(255, 255, 255, 220));
    p.drawPath(haloStroke.createStroke(outline).united(outline));

    p.setBrush(ring);
    p.drawPath(arcShape);
    p.setBrush(fill);
    p.drawPath(shape);
    // A coloured mark gets a darker edge of its own colour, which a light halo on a light
    // panel would otherwise leave pale.
    if (mark.colour.isValid()) {
        QPainterPathStroker edge;
        edge.setWidth(edgeWidth);
        edge.setJoinStyle(Qt::RoundJoin);
        p.setBrush(mark.colour.darker(210));
        p.drawPath(edge.createStroke(shape));
    }

    p.setTransform(toPoints, true);
    drawExclamationFor(p, level);
    return image;
}

QIcon menuBarIconSet(HealthLevel level, bool lightRing) {
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0})
        icon.addPixmap(QPixmap::fromImage(menuBarIcon(level, lightRing, ratio)));
    return icon;
}

} // namespace quorvane
