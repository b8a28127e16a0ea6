/*
 * Shows a recovery answer as a bold headline and up to three smaller secondary lines, beside a dot
 * in the tint. The text sits on a rounded, translucent background that paintEvent draws in the
 * same tint. Without an answer, only a "Checking backups…" headline appears. The labels'
 * accessible names are joined into the frame's own name, so a screen reader speaks the text
 * together.
 */
#include "ui/StatusBand.h"
#include "ui/PlainText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// The coloured circle beside the text.
class Dot : public QWidget {
public:
    Dot(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(12, 12); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        // A 10 unit circle inset by 1 inside the 12 by 12 widget, so the antialiased edge is not
        // clipped.
        p.drawEllipse(QRectF(1, 1, 10, 10));
    }

private:
    QColor colour_;
};

} // namespace

StatusBand::StatusBand(const std::optional<RecoveryAnswer>& answer, QColor tint, QWidget* parent)
    : QFrame(parent), tint_(tint) {
    setObjectName(QStringLiteral("statusBand"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(8);
    auto* dotColumn = new QVBoxLayout;
    // The 3 pixel top margin lowers the dot to line up with the headline; the stretch below keeps
    // it at the top when the text wraps.
    dotColumn->setContentsMargins(0, 3, 0, 0);
    dotColumn->addWidget(new Dot(tint, this));
    dotColumn->addStretch();
    layout->addLayout(dotColumn);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QStringList spoken;
    QLabel* headline =
        plainLabel(answer ? answer->headline : std::string("Checking backups…"), this);
    QFont semibold = headline->font();
    semibold.setWeight(QFont::DemiBold);
    headline->setFont(semibold);
    texts->addWidget(headline);
    spoken << headline->accessibleName();
    if (answer) {
        // Lines keep the order otherCopies, notIncluded, restoreTest, and empty optionals are
        // skipped, so zero to three lines follow the headline.
        for (const auto& line : {answer->otherCopies, answer->notIncluded, answer->restoreTest}) {
            if (!line)
                continue;
            QLabel* label = plainLabel(*line, this);
            QFont small = label->font();
            // Scales the font to 90 percent, so a 13 point font becomes 11.7 points.
            small.setPointSizeF(small.pointSizeF() * 0.9);
            label->setFont(small);
            label->setForegroundRole(QPalette::PlaceholderText);
            texts->addWidget(label);
            spoken << label->accessibleName();
        }
    }
    layout->addLayout(texts, 1);
    // Gives, for example, "Headline Second line" from two labels.
    setAccessibleName(spoken.join(' '));
}

void StatusBand::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = tint_;
    // The fill is the tint at 14 percent opacity and the outline the tint at 55 percent.
    fill.setAlphaF(0.14f);
    QColor outline = tint_;
    outline.setAlphaF(0.55f);
    p.setPen(QPen(outline, 1));
    p.setBrush(fill);
    // The half-pixel inset keeps the 1 pixel pen inside the widget so the edge is not cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace quorvane
