#pragma once

#include <QWidget>

#include <string_view>

class QLabel;

namespace velvane {

// One numbered step of a guide option: a round number badge beside the title and its detail,
// and an optional accessory (controls, a status) under them, starting exactly under the title.
class GuideStep final : public QWidget {
public:
    // The badge's side and the gap beside it at the standard text size; the side grows with the
    // text size.
    static constexpr double standardBadgeSide = 22;
    static constexpr int gap = 10;
    static int badgeSide(const QFont& base);

    // `accessory` may be null; the step takes ownership of it.
    GuideStep(int number, std::string_view title, std::string_view detail, QWidget* accessory,
              QWidget* parent = nullptr);

    int number() const { return number_; }
    QWidget* badge() const { return badge_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QWidget* accessory() const { return accessory_; }

private:
    int number_;
    QWidget* badge_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QWidget* accessory_ = nullptr;
};

} // namespace velvane
