/*
 * Turns a D-Bus property into one boolean. The constructor looks for a daemon on the system bus,
 * subscribes to its property changes and then reads the current profile; later signals arrive in
 * propertiesChanged. Both routes end in set, which stores the value and runs the callback when it
 * differs from the stored one.
 */
#include "Velvane/ui/art/PowerProfileSaving.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>

namespace velvane {

namespace {

struct Endpoint {
    const char* service;
    const char* path;
};
// The daemon's newer and older names on the bus; the first present one is used.
constexpr Endpoint endpoints[] = {
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
};

} // namespace

PowerProfileSaving::PowerProfileSaving(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface()) {
        return;
    }
    for (const Endpoint& e : endpoints) {
        const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(e.service);
        const QDBusReply<QStringList> activatable = bus.interface()->call(
            QStringLiteral("ListActivatableNames"));
        // A daemon that isn't running yet still counts if the bus can start it on demand; checking
        // registration alone would miss it.
        const bool present =
            (registered.isValid() && registered.value()) ||
            (activatable.isValid() && activatable.value().contains(QLatin1String(e.service)));
        if (present) {
            service_ = QLatin1String(e.service);
            path_ = QLatin1String(e.path);
            interface_ = QLatin1String(e.service);
            break;
        }
    }
    if (service_.isEmpty()) {
        return;
    }
    // Subscribed before the first read, so a profile change that lands between the two is not
    // lost.
    bus.connect(service_, path_, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"), this,
                SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    // No callback can be set yet during construction, so the owner takes the starting state from
    // value().
    read();
}

bool PowerProfileSaving::isSaving(const QString& activeProfile) {
    return activeProfile == QLatin1String("power-saver");
}

void PowerProfileSaving::read() {
    QDBusInterface props(service_, path_, QStringLiteral("org.freedesktop.DBus.Properties"),
                         QDBusConnection::systemBus());
    // A failed call leaves the reply invalid, which counts as not saving.
    const QDBusReply<QDBusVariant> reply =
        props.call(QStringLiteral("Get"), interface_, QStringLiteral("ActiveProfile"));
    set(reply.isValid() && isSaving(reply.value().variant().toString()));
}

void PowerProfileSaving::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                           const QStringList& invalidated) {
    if (interface != interface_) {
        return;
    }
    if (changed.contains(QStringLiteral("ActiveProfile"))) {
        set(isSaving(changed.value(QStringLiteral("ActiveProfile")).toString()));
    } else if (invalidated.contains(QStringLiteral("ActiveProfile"))) {
        // An invalidated property is announced without its new value, so it has to be fetched.
        read();
    }
}

void PowerProfileSaving::set(bool saving) {
    if (saving == saving_) {
        return;
    }
    saving_ = saving;
    if (onChange_) {
        onChange_();
    }
}

} // namespace velvane
