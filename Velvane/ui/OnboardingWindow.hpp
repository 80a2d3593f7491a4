#pragma once

#include "Velvane/system/PermissionsMonitor.hpp"
#include "Velvane/ui/ArtEnvironment.hpp"
#include "Velvane/ui/OnboardingControls.hpp"
#include "Velvane/ui/OnboardingPages.hpp"
#include "Velvane/ui/OnboardingStage.hpp"
#include "Velvane/ui/ServerEvents.hpp"

#include <QWidget>

namespace velvane {

// The setup window: the illustrated stage, the current page, a divider and the controls, 560 by 560
// points. Its appearing and closing drive the flow model (the permission poll, the resume step, the
// pairing code); every permission change reaches the model; Later and Finish close it.
class OnboardingWindow final : public QWidget {
public:
    static constexpr int side = 560;

    OnboardingWindow(SetupContext context, std::shared_ptr<PermissionsMonitor> permissions, ServerEvents& events,
                     ArtEnvironment& art, QWidget* parent = nullptr);
    ~OnboardingWindow() override;

    OnboardingPage* currentPage() const { return page_; }
    OnboardingControls& controls() { return *controls_; }
    OnboardingStage& stage() { return *stage_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void showStep(bool animated);
    OnboardingPage* makePage(OnboardingStep step, QWidget* parent);

    SetupContext context_;
    std::shared_ptr<PermissionsMonitor> permissions_;
    ServerEvents& events_;
    ArtEnvironment& art_;
    OnboardingStage* stage_ = nullptr;
    QWidget* pageArea_ = nullptr;
    QWidget* pageHolder_ = nullptr;
    OnboardingPage* page_ = nullptr;
    OnboardingControls* controls_ = nullptr;
    OnboardingStep shownStep_ = OnboardingStep::welcome;
    bool isOpen_ = false;
    OnboardingViewModel::ObserverToken modelToken_ = 0;
    PermissionsMonitor::ObserverToken permissionsToken_ = 0;
    ServerEvents::Token serverToken_ = 0;
};

} // namespace velvane
