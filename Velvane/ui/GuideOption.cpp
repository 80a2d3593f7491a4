/*
 * Builds a card from top to bottom: a name line, a summary and then the caller's content. The name
 * and its tag sit in a widget of their own whose FirstFitLayout decides whether they share a line,
 * while ordinary vertical layouts stack the rest. Everything is created once in the constructor,
 * and the Qt parent chain owns it afterwards.
 */
#include "Velvane/ui/GuideOption.hpp"

#include "Velvane/ui/FirstFitLayout.hpp"
#include "Velvane/ui/GuideStyle.hpp"
#include "Velvane/ui/RoundedBox.hpp"
#include "Velvane/ui/WrappedText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velvane {

GuideOption::GuideOption(std::string_view title, std::string_view tag, std::string_view summary, QWidget* content,
                         QWidget* parent)
    : QGroupBox(parent), content_(content) {
    setObjectName("guideOption");
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The card's height depends on its width, as the summary wraps and the name line can fold; the
    // policy tells the parent layout to ask for it.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(14);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* line = new QWidget(this);
    line->setObjectName("nameLine");
    nameLine_ = new FirstFitLayout(8, 4, line);
    name_ = new QLabel(q(title), line);
    name_->setObjectName("optionName");
    // Plain text keeps Qt from reading characters in the name as markup.
    name_->setTextFormat(Qt::PlainText);
    name_->setFont(GuideStyle::bold(GuideStyle::font(GuideStyle::Text::title3, font())));
    nameLine_->addWidget(name_);

    auto* capsule = new RoundedBox(-1, GuideStyle::quaternary(*this), line);
    capsule->setObjectName("optionTag");
    auto* capsuleLayout = new QHBoxLayout(capsule);
    capsuleLayout->setContentsMargins(8, 2, 8, 2);
    auto* tagText = new QLabel(q(tag), capsule);
    tagText->setTextFormat(Qt::PlainText);
    tagText->setFont(GuideStyle::bold(GuideStyle::font(GuideStyle::Text::caption, font()), QFont::DemiBold));
    capsuleLayout->addWidget(tagText);
    // With a fixed policy the capsule's minimum size is its size hint, so FirstFitLayout counts
    // the whole tag in its minimum width.
    capsule->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Added after the name, so the tag comes second in the row and underneath in the column.
    nameLine_->addWidget(capsule);
    tag_ = capsule;
    header->addWidget(line);

    auto* summaryText = new WrappedText(q(summary), this);
    summaryText->setObjectName("optionSummary");
    GuideStyle::setForeground(*summaryText, GuideStyle::secondary(*this));
    header->addWidget(summaryText);
    stack->addLayout(header);

    // Content may be null, and the card then ends with the summary. Otherwise the card becomes its
    // parent and deletes it along with itself.
    if (content_) {
        content_->setParent(this);
        stack->addWidget(content_);
    }
}

} // namespace velvane
