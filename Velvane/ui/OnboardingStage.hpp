#pragma once

#include "Velvane/setup/OnboardingStep.hpp"
#include "Velvane/ui/ArtEnvironment.hpp"
#include "Velvane/ui/PairingQRCode.hpp"
#include "Velvane/ui/art/MotionClockWidget.hpp"

#include "Velvane/server/CompanionServer.hpp"

#include <QWidget>

#include <functional>
#include <memory>

namespace velvane {

// The pairing step's picture: the pairing code framed by breathing viewfinder corners, replaced by
// the paired seal once a phone has paired while the code showed.
class PairingStage final : public QWidget {
public:
    PairingStage(ArtEnvironment& art, QWidget* parent = nullptr);
    void set(const std::optional<ombrel::PairingInvite>& invite, bool isPaired);
    bool showsSeal() const { return isPaired_; }
    PairingQRCode* code() const { return code_; }

private:
    QWidget* makeCodeView();
    QWidget* makeSeal();
    void place(QWidget* w);

    ArtEnvironment& art_;
    bool isPaired_ = false;
    QWidget* current_ = nullptr;
    PairingQRCode* code_ = nullptr;
    std::optional<ombrel::PairingInvite> invite_;
};

// The band at the top of the setup window: the moving backdrop in the page's colours and the page's
// picture over it.
class OnboardingStage final : public QWidget {
public:
    static constexpr int height = 220;

    OnboardingStage(std::shared_ptr<CompanionServer> server, std::function<bool(OnboardingStep)> isGranted,
                    ArtEnvironment& art, QWidget* parent = nullptr);
    // Shows the picture of `step`; a change of step replaces it with the page transition.
    void show(OnboardingStep step, bool forward);
    // Follows the permissions and the server without replacing the picture.
    void refresh();

    OnboardingStep step() const { return step_; }
    MotionClockWidget* backdrop() const { return backdrop_; }
    QWidget* content() const { return content_; }
    PairingStage* pairingStage() const { return pairing_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeContent(OnboardingStep step);

    std::shared_ptr<CompanionServer> server_;
    std::function<bool(OnboardingStep)> isGranted_;
    ArtEnvironment& art_;
    OnboardingStep step_ = OnboardingStep::welcome;
    bool shown_ = false;
    MotionClockWidget* backdrop_ = nullptr;
    QWidget* content_ = nullptr;
    MotionClockWidget* illustration_ = nullptr;
    PairingStage* pairing_ = nullptr;
};

} // namespace velvane
