#pragma once

#include "health/Issue.h"

#include <QIcon>
#include <QImage>
#include <QPalette>

namespace quorvane {

// Whether marks drawn on `palette`'s window colour need the light ring (a dark panel).
bool prefersLightRing(const QPalette& palette);

// The menu-bar icon for `level`: three arcs in the ring colour and the level's mark, drawn in
// its own colours (never tinted). 21 x 18 points for known levels (the mark leans out to the
// right), 18 x 18 for unknown; `devicePixelRatio` pixels per point.
QImage menuBarIcon(HealthLevel level, bool lightRing, qreal devicePixelRatio);

// The icon at ratios 1 and 2 for the tray.
QIcon menuBarIconSet(HealthLevel level, bool lightRing);

} // namespace quorvane
