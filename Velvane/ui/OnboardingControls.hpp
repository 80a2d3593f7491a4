#pragma once

#include "Velvane/setup/OnboardingViewModel.hpp"

#include <QPushButton>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>

namespace velvane {

// The five page marks: the current page a wide tinted pill, pages done or granted filled dots, open
// pages rings. Read by assistive technologies as one element, "Step n of 5".
class StepIndicator final : public QWidget {
public:
    StepIndicator(std::shared_ptr<OnboardingViewModel> model, std::function<bool()> reduceMotion,
                  QWidget* parent = nullptr);
    void refresh();
    QSize sizeHint() const override;

    enum class Mark { current, filled, ring };
    Mark mark(OnboardingStep s) const;
    double markWidth(OnboardingStep s) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<OnboardingViewModel> model_;
    std::function<bool()> reduceMotion_;
    OnboardingStep shown_;
    OnboardingStep from_;
    QVariantAnimation animation_;
};

// The setup window's bottom bar: Later, the page marks, Back and the primary button.
class OnboardingControls final : public QWidget {
public:
    OnboardingControls(std::shared_ptr<OnboardingViewModel> model, std::function<void()> close,
                       std::function<void()> finish, std::function<bool()> reduceMotion, QWidget* parent = nullptr);
    void refresh();

    QPushButton& later() { return *later_; }
    QPushButton& back() { return *back_; }
    QPushButton& primary() { return *primary_; }
    StepIndicator& indicator() { return *indicator_; }

private:
    std::shared_ptr<OnboardingViewModel> model_;
    std::function<void()> finish_;
    QPushButton* later_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* primary_ = nullptr;
    StepIndicator* indicator_ = nullptr;
};

} // namespace velvane
