#include "Velvane/ui/art/DesktopReducedMotion.hpp"

#include <gio/gio.h>

namespace velvane {

namespace {
constexpr const char* schemaId = "org.gnome.desktop.interface";
constexpr const char* key = "enable-animations";
} // namespace

struct DesktopReducedMotion::State {
    GSettings* settings = nullptr;
    gulong handler = 0;
    std::function<void()> onChange;

    static void changed(GSettings*, gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        if (state->onChange) {
            state->onChange();
        }
    }
};

DesktopReducedMotion::DesktopReducedMotion() : state_(std::make_unique<State>()) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) {
        return;
    }
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema) {
        return;
    }
    const bool hasKey = g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    if (!hasKey) {
        return;
    }
    state_->settings = g_settings_new(schemaId);
    // GLib delivers the signal from the main context, which Qt's event loop runs.
    state_->handler = g_signal_connect(state_->settings, "changed::enable-animations",
                                       G_CALLBACK(State::changed), state_.get());
}

DesktopReducedMotion::~DesktopReducedMotion() {
    if (state_->settings) {
        g_signal_handler_disconnect(state_->settings, state_->handler);
        g_object_unref(state_->settings);
    }
}

bool DesktopReducedMotion::value() const {
    return state_->settings && !g_settings_get_boolean(state_->settings, key);
}

void DesktopReducedMotion::setOnChange(std::function<void()> onChange) {
    state_->onChange = std::move(onChange);
}

bool DesktopReducedMotion::available() const { return state_->settings != nullptr; }

} // namespace velvane
