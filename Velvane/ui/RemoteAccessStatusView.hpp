#pragma once

#include "Velvane/ui/RemoteAccessStatusModel.hpp"

#include <QWidget>

class QLabel;

namespace velvane {

// The rendezvous status as an icon and a caption that wraps; read as the caption alone.
class RemoteAccessStatusView final : public QWidget {
public:
    explicit RemoteAccessStatusView(RemoteAccessStatus status, QWidget* parent = nullptr);

    void setStatus(RemoteAccessStatus status);
    RemoteAccessStatus status() const { return status_; }
    QLabel* caption() const { return caption_; }
    QLabel* icon() const { return icon_; }

private:
    RemoteAccessStatus status_;
    QLabel* icon_ = nullptr;
    QLabel* caption_ = nullptr;
};

} // namespace velvane
