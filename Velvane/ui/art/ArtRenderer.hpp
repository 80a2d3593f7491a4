#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

namespace velvane {

class ArtDrawing;

// The drawings by name, for the render tool and the render tests.
QStringList artDrawingNames();
// The drawing called `name`, or null. `granted` applies to the drawings that show a permission.
std::unique_ptr<ArtDrawing> makeArtDrawing(const QString& name, bool granted = false);

// One frame of `drawing` at clock time `t`, fitted into `size` device pixels at the given
// device-pixel ratio, on a transparent background.
QImage renderArt(const ArtDrawing& drawing, double t, QSize size, double devicePixelRatio = 1);

} // namespace velvane
