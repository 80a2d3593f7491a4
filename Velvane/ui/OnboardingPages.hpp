#pragma once

#include "Velvane/setup/OnboardingViewModel.hpp"
#include "Velvane/ui/PairingQRCode.hpp"
#include "Velvane/ui/ServerEvents.hpp"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QBoxLayout;

namespace velvane {

// What every page of the setup window reads and calls.
struct SetupContext {
    std::shared_ptr<OnboardingViewModel> model;
    std::shared_ptr<CompanionServer> server;
    // Opens the phone application's store page.
    std::function<void()> openStorePage;
    // Opens the away-from-home guide (and brings the application forward).
    std::function<void()> openAwayFromHome;
    // Whether the user prefers reduced motion.
    std::function<bool()> reduceMotion;
};

// One page of the setup window; refresh() redraws it from the model, the permissions and the server.
class OnboardingPage : public QWidget {
public:
    OnboardingPage(OnboardingStep step, QWidget* parent) : QWidget(parent), step_(step) {}
    OnboardingStep step() const { return step_; }
    virtual void refresh() {}
    // The button Return presses on this page, when it shows one of its own.
    virtual QPushButton* defaultButton() const { return nullptr; }

private:
    OnboardingStep step_;
};

// The welcome page: heading, what the host does, three promises (side by side when they fit).
class WelcomePage final : public OnboardingPage {
public:
    explicit WelcomePage(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QBoxLayout* promises_ = nullptr;
    QWidget* promiseBlock_ = nullptr;
};

// The Screen Recording and Accessibility pages: why, the allow button or the granted mark, and after
// a request that shows nothing yet, the restart hint (or what this desktop needs instead).
class PermissionPage final : public OnboardingPage {
public:
    PermissionPage(OnboardingStep step, SetupContext context, QWidget* parent = nullptr);
    void refresh() override;
    QPushButton* defaultButton() const override;
    bool isGranted() const;
    bool showsRestartHint() const;

private:
    SetupContext context_;
    QPushButton* allow_ = nullptr;
    QWidget* grantedMark_ = nullptr;
    QWidget* hint_ = nullptr;
    QLabel* hintText_ = nullptr;
    QPushButton* relaunch_ = nullptr;
    QLabel* platformHint_ = nullptr;
    bool shownGranted_ = false;
    bool shownHint_ = false;
};

// The pairing page: how to pair, the store button, the copy-link button while an invite exists, and
// the expiry note or the phone that has just paired.
class PairingPage final : public OnboardingPage {
public:
    PairingPage(SetupContext context, QWidget* parent = nullptr);
    void refresh() override;
    CopyPairingLinkButton* copyButton() const { return copy_; }

private:
    SetupContext context_;
    CopyPairingLinkButton* copy_ = nullptr;
    QWidget* paired_ = nullptr;
    QLabel* pairedText_ = nullptr;
    QLabel* note_ = nullptr;
    // The paired phone's identifier last seen, to tell the model only of changes.
    std::optional<std::string> lastPaired_;
};

// The last page: the summary of both permissions and the paired phones, where the host lives, and
// the link to the away-from-home guide.
class DonePage final : public OnboardingPage {
public:
    DonePage(SetupContext context, QWidget* parent = nullptr);
    void refresh() override;

    // "Paired with A, B and C", or "Not paired yet".
    static std::string pairedStatus(const std::vector<TrustedDevice>& devices);

private:
    struct Row {
        QLabel* icon;
        QLabel* status;
    };
    void setRow(Row& row, bool ready, const QString& status);

    SetupContext context_;
    QLabel* heading_ = nullptr;
    Row screen_{}, input_{}, phone_{};
};

} // namespace velvane
