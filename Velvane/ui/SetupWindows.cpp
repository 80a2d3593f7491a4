/*
 * Keeps one onboarding model for the object's whole life and builds the two windows around it on
 * demand. A closed window deletes itself, which empties its QPointer, so the next open() builds a
 * fresh one while the setup model keeps its state. setUp() updates that model first, then takes
 * the same path through open().
 */
#include "Velvane/ui/SetupWindows.hpp"

#include "Velvane/setup/SetupAdapters.hpp"

namespace velvane {

SetupWindows::SetupWindows(Collaborators collaborators) : c_(std::move(collaborators)) {
    OnboardingViewModel::Collaborators m;
    m.permissions = std::make_shared<MonitorSetupPermissions>(c_.permissions);
    m.pairing = std::make_shared<ServerPairingHost>(c_.events->server());
    m.defaults = c_.defaults;
    m.announce = c_.announce;
    m.relaunch = c_.relaunch;
    m.mainQueue = c_.mainQueue;
    model_ = OnboardingViewModel::make(std::move(m));
}

// Deletes windows that are still open while the collaborators they were given are alive; a closed
// one left a null pointer, which delete ignores.
SetupWindows::~SetupWindows() {
    delete setup_.data();
    delete pairing_.data();
}

void SetupWindows::bringForward(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

void SetupWindows::open(std::string_view id) {
    if (id == onboardingID) {
        if (!setup_) {
            SetupContext context{model_, c_.events->server(), c_.openStorePage, c_.openAwayFromHome,
                                 [art = c_.art] { return art->reduceMotion.value(); }};
            setup_ = new OnboardingWindow(std::move(context), c_.permissions, *c_.events, *c_.art);
            setup_->setAttribute(Qt::WA_DeleteOnClose);
        }
        bringForward(setup_);
    } else if (id == pairingID) {
        if (!pairing_) {
            pairing_ = new PairingWindow(*c_.events);
            pairing_->setAttribute(Qt::WA_DeleteOnClose);
        }
        bringForward(pairing_);
    }
}

void SetupWindows::setUp() {
    model_->setHasOpenedAtLaunch();
    model_->setUp();
    open(onboardingID);
}

} // namespace velvane
