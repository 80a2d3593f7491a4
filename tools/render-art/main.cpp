// render-art <drawing> <time-seconds> <width>x<height> <out.png> [--granted] [--scale <ratio>]
#include "Velvane/ui/art/ArtDrawing.hpp"
#include "Velvane/ui/art/ArtRenderer.hpp"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Returns the exit status for a bad command line, so callers can write "return usage()".
int usage() {
    std::fprintf(stderr,
                 "usage: render-art <drawing> <time-seconds> <width>x<height> <out.png> "
                 "[--granted] [--scale <ratio>]\ndrawings: %s\n",
                 qPrintable(velvane::artDrawingNames().join(QStringLiteral(", "))));
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Must run before QGuiApplication is constructed, which picks its platform plugin then. The
    // offscreen one needs no display; a platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    // Taken from the application because Qt removes the options it handles itself. The program
    // name is args[0], so five entries mean the four required arguments are there.
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        return usage();
    }
    bool granted = false;
    double ratio = 1;
    for (int i = 5; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--granted")) {
            granted = true;
        } else if (args[i] == QLatin1String("--scale") && i + 1 < args.size()) {
            // Reached only when a value follows; a trailing --scale falls through to the usage
            // message. The ++i below consumes the value, so the loop does not take it for an
            // option.
            bool ok = false;
            ratio = args[++i].toDouble(&ok);
            if (!ok || ratio <= 0 || ratio > 8) {
                std::fprintf(stderr, "render-art: bad scale\n");
                return 2;
            }
        } else {
            return usage();
        }
    }
    const auto drawing = velvane::makeArtDrawing(args[1], granted);
    if (!drawing) {
        std::fprintf(stderr, "render-art: no drawing called \"%s\"\n", qPrintable(args[1]));
        return usage();
    }
    bool ok = false;
    const double t = args[2].toDouble(&ok);
    if (!ok || t < 0) {
        std::fprintf(stderr, "render-art: time must be a number of seconds, not negative\n");
        return 2;
    }
    const QStringList dims = args[3].split(QLatin1Char('x'));
    // Zero stands for unusable: "640" does not split in two and "ax480" gives a width of 0, so
    // both end in the single range check.
    int w = 0;
    int h = 0;
    if (dims.size() == 2) {
        w = dims[0].toInt();
        h = dims[1].toInt();
    }
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) {
        std::fprintf(stderr, "render-art: size must be <width>x<height> in pixels, at most 8192\n");
        return 2;
    }
    const QImage image = velvane::renderArt(*drawing, t, QSize(w, h), ratio);
    // The format is named outright, so the file gets PNG data whatever its extension. A failed
    // write returns 1, while bad arguments return 2.
    if (!image.save(args[4], "PNG")) {
        std::fprintf(stderr, "render-art: could not write %s\n", qPrintable(args[4]));
        return 1;
    }
    return 0;
}
