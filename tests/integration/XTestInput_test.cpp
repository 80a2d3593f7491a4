/*
 * Sends input events through the InputInjector and the XTest backend to a real X server and checks
 * what arrives at a window. The fixture opens the window first, then the backend, then the
 * injector on top of it. The window's connection is not the backend's, so tests make a round trip
 * with pointerLocation before reading events, pointer or keymap from the window's side. Time comes
 * from a simulated clock, so key repeats and the expiry of bindings happen only when a test
 * advances it. Keymap changes outlive a test on the server, and TearDown undoes them when
 * layoutChanged is set.
 */
#include "Velvane/input/InputInjector.hpp"
#include "Velvane/platform/linux/MacKeyTranslation.hpp"
#include "Velvane/platform/linux/XTestInput.hpp"
#include "Velvane/platform/linux/XcbXkb.hpp"
#include "support/SimulatedClock.hpp"
#include "support/XTestWindow.hpp"

#include <X11/XF86keysym.h>
#include <xcb/xinput.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string_view>

using namespace velvane;
using ombrel::InputEvent;
using ombrel::MouseButton;

namespace {

// The injector on the X display of $DISPLAY, with the screen split into displays that the test
// makes up: 1 (the whole screen, main) and 2 (a rectangle inside it).
struct XInput : ::testing::Test {
    void SetUp() override {
        auto w = XTestWindow::open();
        if (!w) GTEST_SKIP() << "no X display (DISPLAY unset)";
        window.emplace(std::move(*w));
        auto opened = XTestInput::open(queue);
        // A skip in SetUp leaves out the test body but still runs TearDown, which then finds
        // layoutChanged false and leaves the server alone.
        if (!opened.input) GTEST_SKIP() << "no XTest input: " << opened.failure;
        backend = std::move(opened.input);
        // The one backend fills all three platform roles. An id the lookup does not know gives
        // nullopt, like that of a display that has been unplugged.
        injector = std::make_unique<InputInjector>(
            queue, InputInjector::Platform{*backend, *backend, *backend},
            DisplayBoundsLookup{[] { return 1u; }, [](std::uint32_t id) -> std::optional<DisplayRect> {
                                    if (id == 1) return DisplayRect{0, 0, 1280, 720};
                                    if (id == 2) return DisplayRect{100, 200, 640, 480};
                                    return std::nullopt;
                                }});
    }
    void TearDown() override {
        if (layoutChanged) std::system("setxkbmap us");
    }

    std::string typeAndReadBack(const std::string& text) {
        // Drops events left from earlier steps, so only the keys of this text are read back.
        window->collect();
        injector->handle(InputEvent::Text{text});
        backend->pointerLocation(); // a round trip: the server has taken every request
        return window->typedText(window->collect());
    }

    ombrel::SimulatedClock clock;
    ombrel::QueuePtr queue = clock.makeQueue("main");
    std::optional<XTestWindow> window;
    // Declared before the injector so that it is destroyed after it: the injector works on this
    // object.
    std::unique_ptr<XTestInput> backend;
    std::unique_ptr<InputInjector> injector;
    bool layoutChanged = false;
};

TEST_F(XInput, MovesPutTheRealPointerInsideTheSelectedDisplay) {
    struct Case {
        std::uint32_t display;
        double x, y;
        std::pair<int, int> expected;
    };
    // Fractions scale to the display's size and stop at its last pixel. On display 2, x = 1 gives
    // 100 + 640 - 1 = 739 and y = 1 gives 200 + 480 - 1 = 679; x = 0.5 gives 100 + 320 = 420. The
    // X screen must be at least 1280x720 for the display 1 cases.
    const Case cases[] = {
        {2, 1, 1, {739, 679}}, {2, 0, 0, {100, 200}}, {2, 0.5, 0.25, {420, 320}},
        {1, 1, 1, {1279, 719}}, {9, 1, 1, {1279, 719}}, // a display that has gone: the main one
    };
    for (const auto& c : cases) {
        injector->setDisplayID(c.display);
        injector->handle(InputEvent::MoveTo{c.x, c.y});
        backend->pointerLocation(); // a round trip: the server has taken the move
        EXPECT_EQ(window->pointer(), c.expected) << c.display << " " << c.x << "," << c.y;
    }
    injector->setDisplayID(2);
    // 1279 - 1500 = -221 and 719 + 5 = 724 both lie outside display 2, so the pointer is held at
    // its left edge, 100, and its last row, 679.
    injector->handle(InputEvent::MoveBy{-1500, 5}); // from (1279, 719)
    backend->pointerLocation();
    EXPECT_EQ(window->pointer(), (std::pair<int, int>{100, 679}));
}

TEST_F(XInput, AClickReachesTheWindowAsPressAndRelease) {
    // No display was selected, so this goes by the main one: half of 1280x720 is (640, 360), where
    // the click is expected.
    injector->handle(InputEvent::MoveTo{0.5, 0.5});
    window->collect();
    injector->handle(InputEvent::Click{MouseButton::left});
    injector->handle(InputEvent::Click{MouseButton::right});
    backend->pointerLocation();
    const auto events = window->collect();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, XCB_BUTTON_PRESS);
    EXPECT_EQ(events[0].detail, 1);
    EXPECT_EQ(events[0].x, 640);
    EXPECT_EQ(events[0].y, 360);
    EXPECT_EQ(events[1].type, XCB_BUTTON_RELEASE);
    EXPECT_EQ(events[1].detail, 1);
    // X numbers the right button 3; 2 is the middle one.
    EXPECT_EQ(events[2].detail, 3);
    EXPECT_EQ(events[3].type, XCB_BUTTON_RELEASE);
}

TEST_F(XInput, ScrollingBecomesWheelButtons) {
    window->collect();
    injector->handle(InputEvent::Scroll{0, 100}); // 2 notches up, 20 pixels carried
    injector->handle(InputEvent::Scroll{-40, 20}); // 1 more up, 1 right
    backend->pointerLocation();
    std::vector<std::uint8_t> presses;
    for (const auto& e : window->collect()) {
        if (e.type == XCB_BUTTON_PRESS) presses.push_back(e.detail);
    }
    // A notch is 40 pixels: 100 gives two and leaves 20, and 20 + 20 makes the third. X reports
    // wheel steps as buttons, 4 for up and 7 for right, and the vertical steps come first.
    EXPECT_EQ(presses, (std::vector<std::uint8_t>{4, 4, 4, 7}));
}

TEST_F(XInput, TypedTextArrivesExactlyWithTheUSAndTheGermanLayout) {
    std::system("setxkbmap us");
    // Whatever the server sent the backend about the new layout comes ahead of this reply, so it
    // has arrived before the text is typed.
    backend->pointerLocation();
    EXPECT_EQ(typeAndReadBack("Ab1!\xc3\xa9\xe2\x82\xac\n"), "Ab1!\xc3\xa9\xe2\x82\xac\n");

    // Set before the command runs, so that TearDown restores the US layout even if an assertion
    // below ends the test.
    layoutChanged = true;
    ASSERT_EQ(std::system("setxkbmap de"), 0) << "setxkbmap (x11-xkb-utils) missing";
    backend->pointerLocation();
    // Z and y trade places between the two layouts, so keycodes remembered from the US one would
    // come back as "yz".
    EXPECT_EQ(typeAndReadBack("Ab1!\xc3\xa9\xe2\x82\xac\nzy\xc3\x9f"), "Ab1!\xc3\xa9\xe2\x82\xac\nzy\xc3\x9f");
}

TEST_F(XInput, KeysymBindingsAreRestoredOnceUnused) {
    window->collect();
    injector->handle(InputEvent::Text{"\xe2\x82\xac"});
    backend->pointerLocation();
    const auto events = window->collect();
    ASSERT_EQ(events.size(), 2u);
    const auto keycode = events[0].detail;
    const auto bound = window->keysyms(keycode);
    ASSERT_FALSE(bound.empty());
    // The keysym fills every level of the borrowed keycode, so the modifiers in force do not
    // change what it types.
    for (const auto sym : bound) EXPECT_EQ(sym, 0x20ACu);
    EXPECT_EQ(backend->bindingCount(), 1u);

    // Another client changes another key: the binding stays ours and is still restored.
    layoutChanged = true;
    ASSERT_EQ(std::system("xmodmap -e 'keycode 38 = a A'"), 0) << "xmodmap (x11-xserver-utils) missing";
    backend->pointerLocation();
    // The letter is already in the keymap, so typing it needs no new binding and the count stays
    // at 1.
    EXPECT_EQ(typeAndReadBack("a"), "a");
    EXPECT_EQ(backend->bindingCount(), 1u);

    // Runs the expiry that is due on the simulated queue; the round trip after it makes sure the
    // server has the restored keymap before the window asks for it.
    clock.advance(XTestInput::bindingLifetime);
    backend->pointerLocation();
    EXPECT_EQ(backend->bindingCount(), 0u);
    EXPECT_TRUE(window->keysyms(keycode).empty());
}

TEST_F(XInput, MediaKeysAreTheirXF86Keysyms) {
    const std::pair<ombrel::MacMediaKey, std::uint32_t> cases[] = {
        {ombrel::MacMediaKey::volumeUp, XF86XK_AudioRaiseVolume},
        {ombrel::MacMediaKey::playPause, XF86XK_AudioPlay},
        {ombrel::MacMediaKey::spotlight, XF86XK_Search},
        {ombrel::MacMediaKey::dictation, 0x1008124A}, // not in the keymap: bound on a spare keycode
    };
    for (const auto& [key, keysym] : cases) {
        window->collect();
        injector->handle(InputEvent::MediaKey{key});
        backend->pointerLocation();
        const auto events = window->collect();
        ASSERT_EQ(events.size(), 2u) << int(key);
        EXPECT_EQ(events[0].type, XCB_KEY_PRESS);
        EXPECT_EQ(events[1].type, XCB_KEY_RELEASE);
        // Looks up what the pressed keycode means now instead of expecting a fixed keycode, so
        // keys of the keymap and keys bound on a spare keycode pass the same check. The clock
        // stands still, so a binding cannot expire before this.
        const auto syms = window->keysyms(events[0].detail);
        ASSERT_FALSE(syms.empty()) << int(key);
        EXPECT_EQ(syms[0], keysym) << int(key);
    }
}

// Whether the server repeats held keys of the XTest keyboard by itself.
bool serverRepeatsXTestKeys(xcb_connection_t* c) {
    // Both extensions want each client to announce its version before other requests. Only the
    // handshake matters, so the replies are freed unread.
    std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    std::free(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    auto* devices = xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
    bool repeats = false;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices); it.rem; xcb_input_xi_device_info_next(&it)) {
        // The name in the reply is not null-terminated, so its length has to be given.
        const std::string_view name(xcb_input_xi_device_info_name(it.data),
                                    std::size_t(xcb_input_xi_device_info_name_length(it.data)));
        if (it.data->type != XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD || !name.ends_with(" XTEST keyboard")) continue;
        // Repeat is a setting of each keyboard device, so the XTest keyboard is asked itself. With
        // no such device the result is false.
        auto* r = xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, it.data->deviceid), nullptr);
        EXPECT_NE(r, nullptr);
        repeats = r && (r->enabledControls & XCB_XKB_BOOL_CTRL_REPEAT_KEYS);
        std::free(r);
    }
    std::free(devices);
    return repeats;
}

TEST_F(XInput, HeldKeysRepeatOnlyThroughTheInjector) {
    EXPECT_FALSE(serverRepeatsXTestKeys(window->connection()));
    window->collect();
    injector->handle(InputEvent::KeyChange{0, true});
    // Exactly two repeats fall due: one after the delay and one an interval later. Each is a
    // release and a press, so with the first press and the last release there are six events.
    clock.advance(backend->keyRepeatDelay() + backend->keyRepeatInterval());
    injector->handle(InputEvent::KeyChange{0, false});
    backend->pointerLocation();
    std::vector<std::uint8_t> types;
    for (const auto& e : window->collect()) types.push_back(e.type);
    EXPECT_EQ(types, (std::vector<std::uint8_t>{XCB_KEY_PRESS, XCB_KEY_RELEASE, XCB_KEY_PRESS, XCB_KEY_RELEASE,
                                                XCB_KEY_PRESS, XCB_KEY_RELEASE}));

    // Gone, the backend hands the server its repeat back.
    injector.reset();
    // The injector has to go first, as it uses the backend. The check below asks over the window's
    // connection, which is still open.
    backend.reset();
    EXPECT_TRUE(serverRepeatsXTestKeys(window->connection()));
}

TEST_F(XInput, TimingsComeFromTheServerAndTheDesktop) {
    EXPECT_GT(backend->keyRepeatDelay(), ombrel::Duration::zero());
    EXPECT_GT(backend->keyRepeatInterval(), ombrel::Duration::zero());
    // No settings manager runs beside the test server.
    EXPECT_EQ(backend->doubleClickInterval(), XTestInput::defaultDoubleClick);
}

} // namespace
