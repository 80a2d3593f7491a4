#pragma once

#include <QColor>
#include <QPixmap>

namespace velvane {

// The application's own icons, kept as SVG text and drawn through librsvg (the Qt SVG module is
// not needed for these few shapes). "currentColor" in each drawing takes the colour asked for.
class SvgIcons {
public:
    enum class Icon {
        phone,
        phoneConnected,
        warning,
        update,
        globe,
        cloudWarning,
        checkmarkCircleOutline,
        infoCircle,
        arrowUpRightSquare,
    };

    static const char* svg(Icon icon);
    // A transparent square pixmap of `size` pixels; an empty one if the drawing fails.
    static QPixmap pixmap(Icon icon, int size, const QColor& colour);
};

} // namespace velvane
