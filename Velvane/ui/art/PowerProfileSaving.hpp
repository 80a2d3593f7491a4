#pragma once

#include "Velvane/ui/art/MotionSetting.hpp"

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace velvane {

// Power saving from the power-profiles daemon on the system bus: true while its active profile is
// "power-saver", followed live through its property changes. No daemon means not saving.
class PowerProfileSaving final : public QObject, public MotionSetting {
    Q_OBJECT
public:
    explicit PowerProfileSaving(QObject* parent = nullptr);

    bool value() const override { return saving_; }
    void setOnChange(std::function<void()> onChange) override { onChange_ = std::move(onChange); }

    // The decision on one profile name, kept apart for the tests.
    static bool isSaving(const QString& activeProfile);

private Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);

private:
    void read();
    void set(bool saving);

    QString service_;
    QString path_;
    QString interface_;
    bool saving_ = false;
    std::function<void()> onChange_;
};

} // namespace velvane
