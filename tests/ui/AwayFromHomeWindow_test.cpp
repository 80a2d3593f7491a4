/*
 * Builds the guide window from fakes, shows it and measures the real widgets: geometry, texts,
 * visibility and the effect of clicks. The fixture supplies an address list, a remote access
 * status, a simulated clock and recorders for what the window opens, copies or speaks. Layouts
 * must be settled before geometry is read, and the shared helpers do this when a window is
 * presented or rendered. Model timing follows the simulated clock, while layout and painting go
 * through Qt's own event handling.
 */
#include "Velvane/ui/AwayFromHomeWindow.hpp"
#include "Velvane/ui/FirstFitLayout.hpp"
#include "Velvane/ui/GuideNote.hpp"
#include "Velvane/ui/GuideOption.hpp"
#include "Velvane/ui/GuideStep.hpp"
#include "Velvane/ui/GuideTexts.hpp"
#include "Velvane/ui/ICloudOption.hpp"
#include "Velvane/ui/RemoteAccessStatusView.hpp"
#include "Velvane/ui/RoundedBox.hpp"
#include "Velvane/ui/TailscaleOption.hpp"
#include "Velvane/ui/WindowRouter.hpp"

#include "UiTestApp.hpp"
#include "support/FakeClipboard.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVariantAnimation>

namespace velvane {
namespace {

using namespace std::chrono_literals;

// The size is passed along because a string_view need not end in a null byte.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

struct FakeRemoteAccess final : RemoteAccessStatusModel {
    RemoteAccessStatus remoteAccessStatus() const override { return status; }
    ObserverToken addObserver(std::function<void()> observer) override {
        // Tokens start at 1, as the counter goes up before it is used.
        observers[++next] = std::move(observer);
        return next;
    }
    void removeObserver(ObserverToken token) override { observers.erase(token); }
    void set(RemoteAccessStatus s) {
        status = s;
        // Observers run at once, after the new status is stored, so they read the new value. They
        // must not remove themselves from within the call, as that would invalidate the loop's
        // iterator.
        for (auto& [token, observer] : observers) observer();
    }
    RemoteAccessStatus status = RemoteAccessStatus::ready;
    std::map<ObserverToken, std::function<void()>> observers;
    ObserverToken next = 0;
};

struct FakeReader final : ScreenReader {
    bool isRunning() override { return true; }
    void speak(std::string_view text) override { spoken.emplace_back(text); }
    std::vector<std::string> spoken;
};

// Lets every pending layout request run, nested ones included, as the event loop would before
// the next paint.
void settle(QWidget& window) {
    // Handling one layout request can post another for a parent or child, so a single pass may
    // leave nested layouts stale; four passes cover the nesting used here.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        if (window.layout()) window.layout()->activate();
    }
}

// Renders kept beside the build for review.
void saveRender(QWidget& window, const std::string& name) {
    // The widget may be just a part of the window, such as the column, so the settling is done on
    // the window that holds it.
    settle(*window.window());
    const QString dir = QStringLiteral(QUORIN_ARTEFACTS_DIR) + "/guide";
    QDir().mkpath(dir);
    EXPECT_TRUE(window.grab().save(dir + "/" + QString::fromStdString(name) + ".png")) << name;
}

// Gives both widgets of a comparison the same coordinates, whatever their parents are.
// QRect::right() and bottom() name the last pixel inside, which is why later checks add 1 before a
// gap.
QRect inWindow(const QWidget& widget, const QWidget& window) {
    return QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size());
}

// The layout rules every render must keep: nothing visible leaves the column sideways, no text is
// cut short (a wrapped text has the height its width needs), siblings never overlap.
void expectLaidOutSoundly(const QWidget& window, const QWidget& column, const std::string& what) {
    // Only the left and right edges are compared, since the column may be taller than the view and
    // scroll.
    const QRect bounds = inWindow(column, window);
    for (const auto* widget : column.findChildren<QWidget*>()) {
        // Visibility is asked relative to the column, so parts hidden on purpose are skipped.
        if (!widget->isVisibleTo(&column)) continue;
        const QRect r = inWindow(*widget, window);
        EXPECT_GE(r.left(), bounds.left()) << what << ": " << widget->objectName().toStdString();
        EXPECT_LE(r.right(), bounds.right()) << what << ": " << widget->objectName().toStdString();
        const auto* label = qobject_cast<const QLabel*>(widget);
        if (!label || label->text().isEmpty()) continue;
        // A wrapped label can always be made narrower, so its height shows whether text is lost;
        // an unwrapped one needs its full hinted width.
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << what << ": " << label->text().toStdString();
        } else {
            EXPECT_GE(label->width(), label->sizeHint().width()) << what << ": " << label->text().toStdString();
        }
    }
    for (const auto* parent : column.findChildren<QWidget*>()) {
        QList<const QWidget*> children;
        // Just direct children are compared with each other, because a nested widget naturally
        // lies over its parent. Separate windows are left out as their geometry is in screen
        // coordinates.
        for (const auto* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(&column) && !child->isWindow()) children.append(child);
        // Starting j after i checks each pair once and never a widget against itself.
        for (qsizetype i = 0; i < children.size(); ++i)
            for (qsizetype j = i + 1; j < children.size(); ++j)
                EXPECT_FALSE(children[i]->geometry().intersects(children[j]->geometry()))
                    << what << ": " << children[i]->objectName().toStdString() << " overlaps "
                    << children[j]->objectName().toStdString();
    }
}

// The guide's widgets by object name (they declare no meta-object of their own).
template <class W>
QList<W*> named(QWidget& root, const char* name) {
    // The search is for plain widgets and dynamic_cast picks the wanted class, because a search by
    // type needs a meta-object. Widgets of another class with the same name are dropped, and the
    // order found is kept.
    QList<W*> out;
    for (auto* widget : root.findChildren<QWidget*>(name))
        if (auto* w = dynamic_cast<W*>(widget)) out.append(w);
    return out;
}

class AwayFromHomeWindowTest : public ::testing::Test {
protected:
    // Qt needs the application object before a widget can be made.
    void SetUp() override { testing::uiApp(); }

    // The window's callbacks refer to this fixture, so a window must not outlive the test that
    // made it. Empty settings give a guide without its web links.
    std::unique_ptr<AwayFromHomeWindow> makeWindow(GuideSettings settings = {}) {
        AwayFromHomeViewModel::Collaborators c;
        c.mainQueue = queue;
        // The list is returned as it stands, without the interface filter, and is read at each
        // lookup, so a test can change it while the window is open.
        c.lookUpAddresses = [this] { return addresses; };
        c.clipboard = clipboard;
        c.announcer = Announcer(reader);
        AwayFromHomeWindow::Services services;
        services.model = AwayFromHomeViewModel::make(std::move(c));
        services.remoteAccess = remote;
        services.settings = std::move(settings);
        // Addresses are only recorded, so no browser starts during a test.
        services.openURL = [this](const std::string& url) { opened.push_back(url); };
        services.openRendezvousSettings = [this] { ++settingsOpened; };
        return std::make_unique<AwayFromHomeWindow>(std::move(services));
    }

    // Shows the window and lets its layouts settle.
    static void present(AwayFromHomeWindow& window, QSize size) {
        // The size is set before showing, so the first layout is already made at the width under
        // test.
        window.resize(size);
        window.show();
        settle(window);
    }

    ombrel::SimulatedClock clock;
    ombrel::QueuePtr queue = clock.makeQueue("main");
    std::vector<std::string> addresses{"100.101.102.103"};
    std::shared_ptr<testing::FakeClipboard> clipboard = std::make_shared<testing::FakeClipboard>();
    std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
    std::shared_ptr<FakeRemoteAccess> remote = std::make_shared<FakeRemoteAccess>();
    std::vector<std::string> opened;
    int settingsOpened = 0;
};

TEST_F(AwayFromHomeWindowTest, DefaultSizeWideAndNarrowRendersKeepTheColumnRules) {
    GuideSettings settings{"https://site.example", "https://vendor.example/download/linux"};
    const struct {
        const char* name;
        QSize size;
        bool addressSideBySide;
    } cases[] = {
        {"default-580x720", {580, 720}, true},
        {"wide-1000x900", {1000, 900}, true},
        {"narrow-440x720", {440, 720}, false},
    };
    for (const auto& c : cases) {
        auto window = makeWindow(settings);
        EXPECT_EQ(window->windowTitle(), "Connect Away From Home");
        EXPECT_EQ(window->minimumSize(), QSize(440, 360)) << c.name;
        present(*window, c.size);
        // The viewport is measured rather than the window, since a vertical scroll bar may take
        // some of the width.
        const int viewport = window->scrollArea()->viewport()->width();
        const QRect column = inWindow(*window->column(), *window);
        if (viewport > AwayFromHomeWindow::columnMaximumWidth) {
            // Kept at its width, with equal room on both sides.
            EXPECT_EQ(column.width(), AwayFromHomeWindow::columnMaximumWidth) << c.name;
            // The right gap is viewport - right - 1. With a viewport of 1001 and a column of 600
            // from x = 200, the last pixel is 799 and the gap 201, so an odd remainder may leave
            // the sides one pixel apart.
            EXPECT_LE(std::abs(column.left() - (viewport - column.right() - 1)), 1) << c.name;
        } else {
            EXPECT_EQ(column.width(), viewport) << c.name;
        }
        auto* overlay = window->overlayOption();
        // The layout is asked about the width the line really got, so its decision and the
        // positions checked below have to agree.
        EXPECT_EQ(overlay->addressLineLayout()->fitsSideBySide(overlay->addressLine()->width()), c.addressSideBySide)
            << c.name;
        const QRect text = overlay->addressText()->geometry();
        const QRect button = overlay->copyButton()->geometry();
        if (c.addressSideBySide) {
            // If the text's last pixel is at 299, the first free one is 300 and the button starts
            // at 310.
            EXPECT_EQ(button.left(), text.right() + 1 + 10) << c.name;
        } else {
            // One column: the button moves under the address, 6 points below it.
            EXPECT_EQ(button.left(), text.left()) << c.name;
            EXPECT_EQ(button.top(), text.bottom() + 1 + 6) << c.name;
        }
        // The cards fill the column between its paddings.
        const QRect card = inWindow(*window->rendezvousOption(), *window);
        // Both edges are checked, so a card that is merely shifted or too narrow fails as well.
        EXPECT_EQ(card.left() - column.left(), AwayFromHomeWindow::columnPadding) << c.name;
        EXPECT_EQ(column.right() - card.right(), AwayFromHomeWindow::columnPadding) << c.name;
        expectLaidOutSoundly(*window, *window->column(), c.name);
        saveRender(*window, c.name);
        // The column is as tall as its content needs at its width, and scrolls exactly that far.
        auto* col = window->column();
        EXPECT_EQ(col->height(), col->heightForWidth(col->width())) << c.name;
        // The range is the part that doesn't fit, and 0 when the whole column is in view.
        EXPECT_EQ(window->scrollArea()->verticalScrollBar()->maximum(),
                  std::max(0, col->height() - window->scrollArea()->viewport()->height()))
            << c.name;
        // The whole column too, as it scrolls.
        saveRender(*window->column(), std::string(c.name) + "-whole");
    }
}

TEST_F(AwayFromHomeWindowTest, ALargerTextSizeKeepsTheRulesAtTheNarrowestWidth) {
    // The application font is shared by the whole test program, so it is kept here and put back at
    // the end; the EXPECT checks in between don't leave the test early.
    const QFont standard = QApplication::font();
    QFont large = standard;
    large.setPixelSize(20);
    // Set before the window is made, so that its widgets are built and measured with the large
    // font from the start.
    QApplication::setFont(large);
    addresses = {"100.101.102.103"};
    auto window = makeWindow({"https://site.example", "https://vendor.example/download/linux"});
    present(*window, {440, 720});
    expectLaidOutSoundly(*window, *window->column(), "large text");
    // A horizontal range of 0 means that no content is wider than the view.
    EXPECT_EQ(window->scrollArea()->horizontalScrollBar()->maximum(), 0);
    saveRender(*window->column(), "large-text-440-whole");
    QApplication::setFont(standard);
}

TEST_F(AwayFromHomeWindowTest, TheSixRendezvousStatusesShowTheirLineAndOnlyARefusedSignInItsButton) {
    auto window = makeWindow();
    present(*window, {580, 720});
    auto* option = window->rendezvousOption();
    const RemoteAccessStatus all[] = {RemoteAccessStatus::starting,       RemoteAccessStatus::ready,
                                      RemoteAccessStatus::noPublicAddress, RemoteAccessStatus::signInToICloud,
                                      RemoteAccessStatus::unavailableInThisBuild, RemoteAccessStatus::error};
    for (auto status : all) {
        // One window goes through all the statuses in turn, so each step also checks that the
        // previous line and button were replaced.
        remote->set(status);
        QCoreApplication::processEvents();
        const auto expected = GuideContent::statusLine(status);
        auto* line = option->statusLine();
        EXPECT_EQ(line->caption()->text(), q(expected.caption));
        EXPECT_EQ(line->accessibleName(), q(expected.caption));
        // The icon carries its symbol and colour as properties, since a pixmap alone can't tell
        // which one was drawn.
        EXPECT_EQ(line->icon()->property("symbol").toInt(), static_cast<int>(expected.symbol));
        EXPECT_EQ(line->icon()->property("green").toBool(), expected.green);
        EXPECT_FALSE(line->icon()->pixmap().isNull());
        EXPECT_EQ(option->settingsButton()->isVisibleTo(window.get()), status == RemoteAccessStatus::signInToICloud)
            << line->caption()->text().toStdString();
        if (status == RemoteAccessStatus::signInToICloud) {
            EXPECT_EQ(option->settingsButton()->text(), "Open Rendezvous Database Settings…");
            option->settingsButton()->click();
            // The count is 1 because the sign-in status occurs once in the list and the button is
            // clicked only then.
            EXPECT_EQ(settingsOpened, 1);
            saveRender(*window, "status-sign-in");
            expectLaidOutSoundly(*window, *window->column(), "sign in");
        }
    }
    // The card's steps run 1 to 5 with the note after the last, and the badge reads "Step n".
    const auto steps = named<GuideStep>(*option, "guideStep");
    // A wrong size ends the test here, before the list is indexed below.
    ASSERT_EQ(steps.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(steps[i]->number(), i + 1);
        EXPECT_EQ(steps[i]->badge()->accessibleName(), QString("Step %1").arg(i + 1));
    }
    const auto notes = named<GuideNote>(*option, "guideNote");
    ASSERT_EQ(notes.size(), 1);
    EXPECT_GT(notes[0]->y(), steps[4]->geometry().bottom());
    EXPECT_EQ(notes[0]->symbol(), GuideSymbol::warningTriangle);
    // The status sits under step 3's texts, starting under the title.
    EXPECT_EQ(inWindow(*steps[2]->accessory(), *window).left(), inWindow(*steps[2]->titleLabel(), *window).left());
}

TEST_F(AwayFromHomeWindowTest, CopyingShowsCopiedAndAnAddressThatGoesSwitchesTheBoxToItsNote) {
    auto window = makeWindow();
    present(*window, {580, 720});
    auto* overlay = window->overlayOption();
    // Showing the window is enough to start the refreshes; their 3 s count from that moment on the
    // simulated clock.
    EXPECT_TRUE(window->model()->isRefreshing());
    EXPECT_TRUE(overlay->addressLine()->isVisibleTo(window.get()));
    EXPECT_TRUE(overlay->pairingCodeNote()->isVisibleTo(window.get()));
    EXPECT_FALSE(overlay->notRunningNote()->isVisibleTo(window.get()));
    EXPECT_EQ(overlay->addressText()->text(), "This Mac’s Tailscale address: 100.101.102.103");
    EXPECT_EQ(overlay->copyButton()->accessibleName(), "Copy Tailscale Address");

    // The click acts at once, so the clipboard, the spoken text and the button can be checked
    // without running the event loop.
    overlay->copyButton()->click();
    EXPECT_EQ(clipboard->text(), "100.101.102.103");
    EXPECT_EQ(reader->spoken, std::vector<std::string>{"Copied"});
    EXPECT_EQ(overlay->copyButton()->text(), "Copied");
    EXPECT_EQ(overlay->copyButton()->accessibleName(), "Copied");
    // Scrolls the box into view first, as the render shows only what the window displays.
    window->scrollArea()->ensureWidgetVisible(overlay->addressBox(), 0, 200);
    saveRender(*window, "copied");
    // Ends the copied state, with the next refresh still one second away, so the two effects are
    // seen apart.
    clock.advance(2s);
    EXPECT_EQ(overlay->copyButton()->text(), "Copy");
    EXPECT_EQ(overlay->copyButton()->accessibleName(), "Copy Tailscale Address");

    addresses.clear();
    clock.advance(1s); // the refresh at 3 s
    EXPECT_FALSE(overlay->addressLine()->isVisibleTo(window.get()));
    EXPECT_FALSE(overlay->pairingCodeNote()->isVisibleTo(window.get()));
    EXPECT_TRUE(overlay->notRunningNote()->isVisibleTo(window.get()));
    EXPECT_EQ(overlay->notRunningNote()->symbol(), GuideSymbol::infoCircle);
    // The change fades in over 0.2 s and then draws without the effect.
    auto* fade = overlay->transition();
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    EXPECT_EQ(fade->duration(), 200);
    // The animation runs on real time, not on the simulated clock. Jumping to its end finishes it
    // without waiting, and the effect must be gone by then.
    fade->setCurrentTime(fade->duration());
    EXPECT_EQ(overlay->addressBox()->graphicsEffect(), nullptr);
    window->scrollArea()->ensureWidgetVisible(overlay->addressBox(), 0, 200);
    saveRender(*window, "no-address");
    expectLaidOutSoundly(*window, *window->column(), "no address");

    // Closing stops the lookups; a reset still pending finds nothing.
    window->hide();
    EXPECT_FALSE(window->model()->isRefreshing());
}

TEST_F(AwayFromHomeWindowTest, LinksTheBuildDoesNotNameAreHiddenAndNamedOnesOpen) {
    auto plain = makeWindow();
    present(*plain, {580, 720});
    // Without an address the link isn't created at all, so the accessor gives null rather than a
    // hidden button.
    EXPECT_EQ(plain->fullGuideLink(), nullptr);
    EXPECT_EQ(plain->overlayOption()->downloadButton(), nullptr);

    auto named = makeWindow({"https://site.example", "https://vendor.example/download/linux"});
    present(*named, {580, 720});
    // Checked with ASSERT because the pointer is used right after.
    ASSERT_NE(named->fullGuideLink(), nullptr);
    // The text shows only the host, without the scheme, while the tool tip and the click use the
    // full address with its page and anchor.
    EXPECT_EQ(named->fullGuideLink()->text(), "Full guide on site.example");
    EXPECT_EQ(named->fullGuideLink()->toolTip(), "https://site.example/setup.html#remote");
    named->fullGuideLink()->click();
    ASSERT_NE(named->overlayOption()->downloadButton(), nullptr);
    EXPECT_EQ(named->overlayOption()->downloadButton()->text(), "Get Tailscale for Mac");
    named->overlayOption()->downloadButton()->click();
    // The clicks are recorded in order, each exactly once.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://site.example/setup.html#remote",
                                                "https://vendor.example/download/linux"}));
    EXPECT_TRUE(named->isVisible()); // the guide stays open
}

TEST_F(AwayFromHomeWindowTest, NameAndTagFoldWhenTheyNoLongerFitAndUnfoldAgain) {
    auto* content = new QWidget;
    GuideOption option("Tailscale", "Works on every network", "A summary.", content);
    option.resize(600, 400);
    option.show();
    // Activating the layout applies it now instead of waiting for a posted layout request; the
    // same is needed after each resize below.
    option.layout()->activate();
    auto* name = option.nameLabel();
    auto* tag = option.tag();
    // Centres are compared because name and tag may differ in height.
    EXPECT_EQ(tag->y() + tag->height() / 2, name->y() + name->height() / 2); // side by side, centred
    EXPECT_GT(tag->x(), name->geometry().right());

    // The narrowest width at which both fit is the two hints plus the gap of 8 between them.
    const int needed = name->sizeHint().width() + 8 + tag->sizeHint().width();
    option.resize(needed + 8 * 2 + 20 - 1, 400); // the card's padding and the box's frame
    option.layout()->activate();
    // The margins added above only estimate what surrounds the line, so the folded position is
    // checked here only if the layout says the two don't fit.
    if (!option.nameLine()->fitsSideBySide(option.nameLine()->geometry().width())) {
        EXPECT_EQ(tag->x(), name->x());
        EXPECT_EQ(tag->y(), name->geometry().bottom() + 1 + 4);
    }
    // 200 is far too narrow for both, so here the fold is checked without a condition.
    option.resize(200, 400);
    option.layout()->activate();
    EXPECT_EQ(tag->x(), name->x());
    EXPECT_EQ(tag->y(), name->geometry().bottom() + 1 + 4);
    option.resize(600, 400);
    option.layout()->activate();
    // Widening again has to undo the fold, so the layout can't just remember its last arrangement.
    EXPECT_GT(tag->x(), name->geometry().right());
}

TEST_F(AwayFromHomeWindowTest, TheBadgeGrowsWithTheTextSizeAndStaysOnTheTitlesBaseline) {
    // The first size gives the basic badge of 22; the second gives 22 * 20 / 13 = 33.8, rounded to
    // 34.
    for (int pixels : {13, 20}) {
        QWidget parent;
        QFont font = parent.font();
        font.setPixelSize(pixels);
        parent.setFont(font);
        auto* accessory = new QPushButton("Go");
        auto* step = new GuideStep(3, "Check this Mac", "A detail long enough to wrap onto a second line in a narrow step.",
                                   accessory, &parent);
        // The detail text wraps, so the height is worked out from the width before both widgets
        // are sized.
        parent.resize(260, step->heightForWidth(260));
        step->resize(parent.size());
        parent.show();
        QCoreApplication::processEvents();
        const int side = GuideStep::badgeSide(font);
        EXPECT_EQ(side, std::lround(22.0 * pixels / 13.0));
        EXPECT_EQ(step->badge()->size(), QSize(side, side));
        // The accessory starts under the title, side + gap in.
        EXPECT_EQ(accessory->mapTo(step, QPoint()).x(), side + GuideStep::gap);
        EXPECT_EQ(step->titleLabel()->mapTo(step, QPoint()).x(), side + GuideStep::gap);
        // The number's baseline is the title's.
        auto* digits = step->badge()->findChild<QLabel*>();
        const QFontMetrics badgeMetrics(digits->font());
        // The digits are centred in their label: with a height of 34, a font height of 20 and an
        // ascent of 16, the baseline is at 7 + 16 = 23 below its top.
        const int badgeBaseline = digits->mapTo(step, QPoint()).y() + (digits->height() - badgeMetrics.height()) / 2 +
                                  badgeMetrics.ascent();
        // The title's text begins at the top of its label, so the ascent alone gives the baseline
        // of its first line.
        const int titleBaseline =
            step->titleLabel()->mapTo(step, QPoint()).y() + QFontMetrics(step->titleLabel()->font()).ascent();
        // Halving whole pixels can round, so a difference of one is accepted.
        EXPECT_LE(std::abs(badgeBaseline - titleBaseline), 1) << pixels;
    }
}

TEST(WindowRouter, OneWindowPerIdBroughtBackWhileOpenAndMadeAnewAfterClosing) {
    // This test has no fixture to set up the application, so it does so itself before making
    // widgets.
    testing::uiApp();
    WindowRouter router;
    int made = 0;
    router.add(WindowRouter::awayFromHome, [&] {
        ++made;
        return new QWidget;
    });
    // An id without a registered factory gives null and makes nothing.
    EXPECT_EQ(router.open("pairing"), nullptr); // not known here
    QWidget* first = router.open(WindowRouter::awayFromHome);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    // Opening again must return the same widget without calling the factory, which the count
    // confirms.
    EXPECT_EQ(router.open(WindowRouter::awayFromHome), first);
    EXPECT_EQ(made, 1);
    first->close();
    // Closing only schedules the deletion, and no event loop is running here to carry it out, so
    // the deferred delete is sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // After the deletion the router must report null, not a pointer to the dead widget.
    EXPECT_EQ(router.window(WindowRouter::awayFromHome), nullptr);
    QWidget* second = router.open(WindowRouter::awayFromHome);
    ASSERT_NE(second, nullptr);
    // The count is compared rather than the two pointers, because the new widget may be given the
    // old one's address.
    EXPECT_EQ(made, 2);
}

} // namespace
} // namespace velvane
