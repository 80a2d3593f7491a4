/*
 * Picks one source for the animation setting at construction and keeps it for the object's life:
 * GSettings if the schema has the key, otherwise the X settings on Qt's connection. Both sources
 * report changes through the single callback in State, and value() asks the chosen source afresh
 * on each call. If neither can be set up, value() is false and no change is ever reported.
 */
#include "Velvane/ui/art/DesktopReducedMotion.hpp"

#include "Velvane/platform/linux/XSettingsWatch.hpp"

// GLib before Qt: its headers use "signals" as a name, which Qt defines as a keyword.
#include <gio/gio.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

namespace velvane {

namespace {
constexpr const char* schemaId = "org.gnome.desktop.interface";
constexpr const char* key = "enable-animations";
constexpr const char* xsettingsKey = "Gtk/EnableAnimations";

// The screen number of $DISPLAY (":1.2" is screen 2), which names the settings manager's selection.
int screenNumber() {
    // A dot counts only after the last colon, because a host name may contain dots too:
    // "host.lan:1.2" gives 2, "host.lan:0" gives 0. An unset variable also gives 0.
    const char* display = std::getenv("DISPLAY");
    const char* dot = display ? std::strrchr(display, '.') : nullptr;
    const char* colon = display ? std::strrchr(display, ':') : nullptr;
    return dot && colon && dot > colon ? std::atoi(dot + 1) : 0;
}

// Follows the setting on Qt's own X connection: Qt reads its events, this filter sees them first.
class XSettingsFallback final : public QAbstractNativeEventFilter {
public:
    // `onChange` is kept by reference, so a callback set after construction is still found here.
    // The function object must outlive this filter.
    XSettingsFallback(xcb_connection_t* connection, std::function<void()>& onChange)
        : watch_(connection, screenNumber(), xsettingsKey), onChange_(onChange) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~XSettingsFallback() override {
        if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // The type test comes first because it makes the cast valid. The watch is given each xcb
        // event even while no callback is set, so it can keep its value current.
        if (type == "xcb_generic_event_t" && watch_.handle(static_cast<xcb_generic_event_t*>(message)) && onChange_)
            onChange_();
        return false; // Qt still handles the event
    }
    bool available() const { return watch_.hasManager(); }
    bool reduced() const { return watch_.value() == 0; }

private:
    velvane::XSettingsWatch watch_;
    std::function<void()>& onChange_;
};

} // namespace

struct DesktopReducedMotion::State {
    GSettings* settings = nullptr;
    gulong handler = 0;
    std::function<void()> onChange;
    // Declared after onChange so that it is destroyed first, while the function it refers to still
    // exists.
    std::unique_ptr<XSettingsFallback> fallback;

    static void changed(GSettings*, gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        if (state->onChange) {
            state->onChange();
        }
    }
};

DesktopReducedMotion::DesktopReducedMotion() : state_(std::make_unique<State>()) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // The schema and key are looked up first because GLib aborts the process when g_settings_new
    // gets an uninstalled schema or a read names an unknown key.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, schemaId, TRUE) : nullptr;
    const bool hasKey = schema && g_settings_schema_has_key(schema, key);
    if (schema) g_settings_schema_unref(schema);
    if (!hasKey) {
        // The interface is null when Qt does not run on X11, which leaves both sources unset.
        auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (app && app->connection()) state_->fallback = std::make_unique<XSettingsFallback>(app->connection(), state_->onChange);
        return;
    }
    state_->settings = g_settings_new(schemaId);
    // GLib delivers the signal from the main context, which Qt's event loop runs.
    state_->handler = g_signal_connect(state_->settings, "changed::enable-animations",
                                       G_CALLBACK(State::changed), state_.get());
}

DesktopReducedMotion::~DesktopReducedMotion() {
    if (state_->settings) {
        // Disconnected before the reference is dropped, as the handler holds a raw pointer to
        // State and the settings object could live on elsewhere.
        g_signal_handler_disconnect(state_->settings, state_->handler);
        g_object_unref(state_->settings);
    }
}

bool DesktopReducedMotion::value() const {
    if (state_->fallback) return state_->fallback->reduced();
    return state_->settings && !g_settings_get_boolean(state_->settings, key);
}

void DesktopReducedMotion::setOnChange(std::function<void()> onChange) {
    state_->onChange = std::move(onChange);
}

// The fallback object can exist without a settings manager running, so it is asked as well.
bool DesktopReducedMotion::available() const {
    return state_->settings != nullptr || (state_->fallback && state_->fallback->available());
}

} // namespace velvane
