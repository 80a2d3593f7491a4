/*
 * Drives the pairing window, its QR widget and the setup windows against a server on virtual time,
 * then reads back what a user would see. Advancing the harness clock makes the server replace its
 * invite, and the tests check that the code on screen, the copy button and the server's own invite
 * move together. Where zbarimg is installed, the drawn picture is also decoded and must give
 * exactly the invite's link. The invite is shared state: it has to exist while a window shows it
 * and must be gone once the last such window closes.
 */
#include "Velvane/desktop/ClipboardMonitor.hpp"
#include "Velvane/platform/qt/QtClipboard.hpp"
#include "Velvane/platform/qt/QtImageCodec.hpp"
#include "Velvane/setup/SetupTexts.hpp"
#include "Velvane/ui/PairingWindow.hpp"
#include "Velvane/ui/SetupWindows.hpp"

#include "SetupUiSupport.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QMimeData>
#include <QShowEvent>

namespace velvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The window as the desktop shows it, decoded by a QR reader of its own.
std::vector<std::string> decodeWindow(QWidget& window, const std::string& name) {
    const QString png = artefact("pairing", name);
    EXPECT_TRUE(window.grab().save(png));
    return decodeQR(png);
}

TEST(PairingWindow, ShowsTheInvitesLinkAsAQRCodeAndHoldsThePairingCodeOncePerOpening) {
    SetupUi ui;
    auto c = ui.collaborators();
    SetupWindows windows(std::move(c));

    // The second opening must not take a second hold on the invite. If each opening counted, the
    // single close at the end would leave the invite alive.
    windows.open(SetupWindows::pairingID);
    windows.open(SetupWindows::pairingID);
    auto* window = windows.pairingWindow();
    ASSERT_TRUE(window);
    // The desktop reporting it shown again begins nothing more.
    QShowEvent again;
    QApplication::sendEvent(window, &again);
    ASSERT_TRUE(ui.h.server->pairingInvite());
    // Kept as a copy, because the server replaces its invite when the lifetime passes and the old
    // secret is still needed for the comparison.
    const auto invite = *ui.h.server->pairingInvite();
    EXPECT_TRUE(window->code().showsImage());
    EXPECT_EQ(window->code().accessibleName(), q(texts::pairingQRCode));
    EXPECT_EQ(window->width(), PairingWindow::contentWidth);
    EXPECT_TRUE(window->copyButton().isVisibleTo(window));
    settle(50);
    if (hasZbar()) {
        EXPECT_EQ(decodeWindow(*window, "pairing-window"), std::vector<std::string>{invite.link()});
    }

    // Left open past the code's lifetime, the window follows the server's fresh invite: no code
    // whose secret has expired stays on screen.
    ui.h.clock.advance(CompanionServer::inviteLifetime);
    ASSERT_TRUE(ui.h.server->pairingInvite());
    const auto renewed = *ui.h.server->pairingInvite();
    EXPECT_NE(renewed.secret, invite.secret);
    EXPECT_EQ(window->code().invite(), renewed);
    if (hasZbar()) {
        EXPECT_EQ(decodeWindow(*window, "pairing-window-renewed"), std::vector<std::string>{renewed.link()});
    }

    // One close ends the one use: the server drops the invite.
    window->close();
    QApplication::processEvents();
    EXPECT_FALSE(ui.h.server->pairingInvite());
}

TEST(PairingWindow, APairedPhoneIsShownByItsNameAsPlainTextWithANewCode) {
    SetupUi ui;
    PairingWindow window(*ui.events);
    window.show();
    // The optional is dereferenced unchecked, so the window has to be shown before this line.
    const auto first = *ui.h.server->pairingInvite();
    auto* note = window.findChild<QLabel*>("expiryNote");
    auto* paired = window.findChild<QWidget*>("pairedLabel");
    EXPECT_TRUE(note->isVisibleTo(&window));
    EXPECT_FALSE(paired->isVisibleTo(&window));

    // The name carries markup and a format placeholder. Drawn as rich text it would lose its tags
    // and turn bold, so the label must hold it letter for letter.
    ui.pairPhone("<b>Ana</b> %@");
    ASSERT_TRUE(ui.h.server->justPaired());
    EXPECT_FALSE(note->isVisibleTo(&window));
    EXPECT_TRUE(paired->isVisibleTo(&window));
    // Takes the last QLabel under the paired row as the one with the text; a label added after it
    // would break this lookup.
    auto* text = paired->findChildren<QLabel*>().back();
    EXPECT_EQ(text->text(), QString("Paired with <b>Ana</b> %@"));
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    // Pairing uses up the first invite, so the window must already show its successor.
    EXPECT_NE(window.code().invite(), first);
    EXPECT_EQ(window.copyButton().text(), q(texts::copyPairingLink));
    settle(50);
    window.grab().save(artefact("pairing", "pairing-window-paired"));
}

TEST(PairingWindow, CopiedLinkIsMarkedSecretAndTheHostsClipboardSyncNeverSendsIt) {
    SetupUi ui;
    QtClipboard clipboard;
    QtImageCodec codec;
    // The monitor's queue comes from the harness clock, so the advances below drive its timed work
    // instead of real waiting.
    auto queue = ui.h.clock.makeQueue("clipboard");
    ClipboardMonitor monitor(queue, clipboard, codec);
    std::vector<ombrel::ClipboardContent> sent;
    monitor.setOnChange([&](const ombrel::ClipboardContent& c) { sent.push_back(c); });
    monitor.start();

    PairingWindow window(*ui.events);
    window.show();
    const auto link = ui.h.server->pairingInvite()->link();
    window.copyButton().click();
    EXPECT_EQ(window.copyButton().text(), q(texts::copied));
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text().toStdString(), link);
    EXPECT_TRUE(data->hasFormat(CopyPairingLinkButton::secretMarkerType));
    // Pending Qt events are delivered first, then two virtual seconds pass for the monitor's own
    // work. Without both, an empty list would prove nothing.
    QApplication::processEvents();
    ui.h.clock.advance(2s);
    EXPECT_TRUE(sent.empty()) << "the pairing link reached the phones' clipboard";

    // The same path does send an ordinary copy, so the silence above is the marker's doing.
    QApplication::clipboard()->setText("ordinary");
    QApplication::processEvents();
    ui.h.clock.advance(2s);
    EXPECT_EQ(sent.size(), 1u);

    // "Copied" stays until the link changes.
    ui.h.clock.advance(CompanionServer::inviteLifetime - 4s - 1ms);
    EXPECT_EQ(window.copyButton().text(), q(texts::copied));
    // The two 2s advances above plus lifetime - 4s - 1ms end 1ms short of the lifetime, so this
    // last millisecond brings the new link. Any further advance added earlier in the test must be
    // subtracted there too.
    ui.h.clock.advance(1ms);
    EXPECT_EQ(window.copyButton().text(), q(texts::copyPairingLink));
}

TEST(PairingQRCode, ACodeThatCannotBeMadeShowsAShortErrorInsteadOfTheSpinner) {
    uiApp();
    PairingQRCode code(240);
    EXPECT_EQ(code.accessibleName(), q(texts::creatingPairingCode));
    // The widget is wider than the code it was asked for by 5% of the side on each edge: 240 + 2 *
    // 12 = 264.
    EXPECT_EQ(code.width(), 264);
    ombrel::PairingInvite invite;
    invite.name = std::string(4000, 'x'); // beyond what a QR code holds
    invite.publicKey = ombrel::Bytes(32, 1);
    invite.secret = ombrel::SecretBytes(32, 2);
    code.setInvite(invite);
    EXPECT_FALSE(code.showsImage());
    EXPECT_TRUE(code.showsError());
    EXPECT_EQ(code.accessibleName(), q(texts::pairingCodeFailed));
    code.grab().save(artefact("pairing", "qr-failed"));

    // The same widget must recover from the error: a valid invite brings a picture, and no invite
    // brings back the waiting state.
    invite.name = "Studio";
    code.setInvite(invite);
    EXPECT_TRUE(code.showsImage());
    const QImage image = PairingQRCode::qrImage(invite.link());
    // A width that is a whole multiple of the module size means no module was cut or stretched.
    EXPECT_EQ(image.width() % PairingQRCode::pixelsPerModule, 0);
    code.setInvite(std::nullopt);
    EXPECT_FALSE(code.showsImage());
    EXPECT_EQ(code.accessibleName(), q(texts::creatingPairingCode));
}

} // namespace
} // namespace velvane

namespace velvane {
namespace {

TEST(PairingQRCode, ModulesStayHardEdgedAndReadableAtEveryScale) {
    using namespace testing;
    uiApp();
    ombrel::PairingInvite invite;
    invite.macID = "MAC-1";
    invite.name = "Studio";
    invite.publicKey = ombrel::Bytes(32, 7);
    invite.secret = ombrel::SecretBytes(32, 9);
    invite.hosts = {"192.0.2.10"};
    invite.port = 47470;
    invite.protocolVersion = 5;
    for (double side : {164.0, 240.0}) {
        PairingQRCode code(side);
        code.setInvite(invite);
        // The fractional scales are the hard cases, since module edges can then fall between
        // device pixels and be blended to grey.
        for (double scale : {1.0, 1.25, 1.5, 2.0, 3.0}) {
            QImage image((QSizeF(code.size()) * scale).toSize(), QImage::Format_ARGB32);
            // Has to be set before rendering: it makes the painter work in the widget's logical
            // units, so the drawing fills the enlarged image instead of its top left corner.
            image.setDevicePixelRatio(scale);
            // A new QImage holds uninitialised pixels, so it is cleared before the widget draws on
            // it.
            image.fill(Qt::transparent);
            code.render(&image);
            // Inside the code's square every pixel is pure black or pure white.
            const int from = int(std::ceil(side * 0.05 * scale)) + 1;
            // The code starts after the 5% margin, and one more pixel is left out at each end so a
            // rounded outer edge is not counted. For side 164 at scale 1.25 the edges are 10.25
            // and 215.25, which gives from = 12 and to = 214.
            const int to = int(std::floor((side * 1.05) * scale)) - 1;
            int grey = 0;
            for (int y = from; y < to; ++y)
                for (int x = from; x < to; ++x) {
                    const QRgb p = image.pixel(x, y);
                    // Smoothing between black and white gives a red value strictly between 0 and
                    // 255, and each such pixel adds one.
                    grey += qRed(p) != 0 && qRed(p) != 255;
                }
            EXPECT_EQ(grey, 0) << "side " << side << " scale " << scale;
            const QString name = QString("qr-%1-x%2").arg(side).arg(scale);
            const QString png = artefact("pairing", name.toStdString());
            image.save(png);
            if (hasZbar()) {
                EXPECT_EQ(decodeQR(png), std::vector<std::string>{invite.link()}) << side << " x" << scale;
            }
        }
    }
}

} // namespace
} // namespace velvane

namespace velvane {
namespace {

TEST(PairingWindow, ClosingItWhileTheSetupPairingPageShowsKeepsTheSameCode) {
    using namespace testing;
    SetupUi ui;
    auto c = ui.collaborators();
    SetupWindows windows(std::move(c));
    windows.model()->go(OnboardingStep::pairing, true, false);
    windows.open(SetupWindows::onboardingID);
    // The onboarding window alone has brought up this invite; the pairing window opened next must
    // join it rather than begin another.
    const auto shown = *ui.h.server->pairingInvite();
    windows.open(SetupWindows::pairingID);
    EXPECT_EQ(windows.pairingWindow()->code().invite(), shown);
    windows.pairingWindow()->close();
    QApplication::processEvents();
    // The setup page still uses the invite, so closing the other window may neither drop nor
    // replace it.
    ASSERT_TRUE(ui.h.server->pairingInvite());
    EXPECT_EQ(*ui.h.server->pairingInvite(), shown);
    EXPECT_EQ(windows.setupWindow()->stage().pairingStage()->code()->invite(), shown);
    // With the last user gone the server must let the invite go.
    windows.setupWindow()->close();
    QApplication::processEvents();
    EXPECT_FALSE(ui.h.server->pairingInvite());
}

} // namespace
} // namespace velvane
