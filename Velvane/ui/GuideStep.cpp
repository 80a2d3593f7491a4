/*
 * Builds one step as a row with a number badge and a column of title and detail, with an optional
 * accessory below. The badge's side is computed first, because both the baseline alignment and the
 * accessory's indent depend on it. Sizes and colours are read from this widget once, during
 * construction. The row carries one accessible name joining the number, title and detail.
 */
#include "Velvane/ui/GuideStep.hpp"

#include "Velvane/ui/GuideStyle.hpp"
#include "Velvane/ui/GuideTexts.hpp"
#include "Velvane/ui/RoundedBox.hpp"
#include "Velvane/ui/WrappedText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <cmath>

namespace velvane {

int GuideStep::badgeSide(const QFont& base) {
    // A 13 pixel font gives a side of 22, and a 16 pixel font gives 27 (27.08 rounded).
    return static_cast<int>(std::lround(standardBadgeSide * GuideStyle::scale(base)));
}

GuideStep::GuideStep(int number, std::string_view title, std::string_view detail, QWidget* accessory, QWidget* parent)
    : QWidget(parent), number_(number), accessory_(accessory) {
    setObjectName("guideStep");
    const int side = badgeSide(font());
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);

    // The row: badge and texts, read together as one element.
    auto* row = new QWidget(this);
    row->setObjectName("stepRow");
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    // Unlike the badge, the gap does not scale; the accessory's indent below uses the same
    // constant.
    rowLayout->setSpacing(gap);

    const QFont badgeFont = GuideStyle::bold(GuideStyle::font(GuideStyle::Text::callout, font()), QFont::DemiBold);
    auto* badge = new RoundedBox(-1, GuideStyle::quaternary(*this), row);
    badge->setObjectName("stepBadge");
    badge->setFixedSize(side, side);
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    auto* digits = new QLabel(QLocale().toString(number), badge);
    digits->setFont(badgeFont);
    digits->setAlignment(Qt::AlignCenter);
    GuideStyle::setForeground(*digits, GuideStyle::secondary(*this));
    badgeLayout->addWidget(digits);
    // The number is formatted by the locale as in the badge, so the spoken and the drawn digits
    // agree.
    const QString badgeName = q(texts::fill(texts::stepNumberLabel, {QLocale().toString(number).toStdString()}));
    badge->setAccessibleName(badgeName);
    // The inner label gets the name too, so that reaching it directly gives the step's label and
    // not a bare number.
    digits->setAccessibleName(badgeName);
    badge_ = badge;

    auto* textsBox = new QWidget(row);
    auto* textsLayout = new QVBoxLayout(textsBox);
    textsLayout->setContentsMargins(0, 0, 0, 0);
    textsLayout->setSpacing(2);
    const QFont headline = GuideStyle::font(GuideStyle::Text::headline, font());
    title_ = new WrappedText(q(title), textsBox);
    title_->setObjectName("stepTitle");
    title_->setFont(headline);
    detail_ = new WrappedText(q(detail), textsBox);
    detail_->setObjectName("stepDetail");
    GuideStyle::setForeground(*detail_, GuideStyle::secondary(*this));
    textsLayout->addWidget(title_);
    textsLayout->addWidget(detail_);

    // The badge's number stands on the title's first baseline.
    const QFontMetrics badgeMetrics(badgeFont);
    // The digits are centred in the badge, so their baseline lies half the spare height plus the
    // ascent below its top. With side 22, text height 14 and ascent 11 that is 4 + 11 = 15.
    const int badgeBaseline = (side - badgeMetrics.height()) / 2 + badgeMetrics.ascent();
    const int titleBaseline = QFontMetrics(headline).ascent();
    auto* badgeColumn = new QVBoxLayout;
    // Whichever side has the higher baseline is pushed down by the difference and the other gets
    // 0. For baselines of 15 in the badge and 12 in the title, the texts move down 3 and the badge
    // stays.
    badgeColumn->setContentsMargins(0, std::max(0, titleBaseline - badgeBaseline), 0, 0);
    badgeColumn->addWidget(badge);
    // Takes up the height left under the badge, keeping it beside the first line when the texts
    // run longer.
    badgeColumn->addStretch(1);
    // Replaces the zero margins set earlier, which could not be final before the baselines were
    // known.
    textsLayout->setContentsMargins(0, std::max(0, badgeBaseline - titleBaseline), 0, 0);
    rowLayout->addLayout(badgeColumn);
    rowLayout->addWidget(textsBox, 1);
    row->setAccessibleName(badgeName + ", " + q(title) + ", " + q(detail));
    stack->addWidget(row);

    if (accessory_) {
        auto* indent = new QHBoxLayout;
        // Badge side plus gap is exactly where the texts begin in the row above; changing the
        // row's spacing or left margin means changing this too.
        indent->setContentsMargins(side + gap, 0, 0, 0);
        accessory_->setParent(this);
        indent->addWidget(accessory_);
        // The trailing stretch keeps the accessory at the leading edge.
        indent->addStretch(1);
        stack->addLayout(indent);
    }
}

} // namespace velvane
