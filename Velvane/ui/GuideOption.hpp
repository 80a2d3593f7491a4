#pragma once

#include <QGroupBox>

#include <string_view>

class QLabel;
class QVBoxLayout;

namespace velvane {

class FirstFitLayout;

// A card of the guide holding one way of connecting: its name with a short tag (side by side
// when they fit, else the tag under the name), a summary, then the caller's steps and notes.
class GuideOption final : public QGroupBox {
public:
    // `title` is a name and is shown as it is; the option takes ownership of `content`.
    GuideOption(std::string_view title, std::string_view tag, std::string_view summary, QWidget* content,
                QWidget* parent = nullptr);

    QLabel* nameLabel() const { return name_; }
    QWidget* tag() const { return tag_; }
    FirstFitLayout* nameLine() const { return nameLine_; }
    QWidget* content() const { return content_; }

private:
    QLabel* name_ = nullptr;
    QWidget* tag_ = nullptr;
    FirstFitLayout* nameLine_ = nullptr;
    QWidget* content_ = nullptr;
};

} // namespace velvane
