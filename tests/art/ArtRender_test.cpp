#include "Velvane/ui/art/ArtDrawing.hpp"
#include "Velvane/ui/art/ArtRenderer.hpp"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

namespace velvane {
namespace {

// Renders are compared with the committed references channel by channel: a pixel matches when no
// channel (alpha included) differs by more than 16 of 255, and a render matches when at most
// 0.1 % of its pixels do not. That absorbs antialiasing and rounding differences between Qt
// builds while catching any moved, missing or recoloured element. Set
// QUORIN_UPDATE_ART_REFERENCES=1 to rewrite the references from the current renders.
constexpr int channelTolerance = 16;
constexpr double pixelShareTolerance = 0.001;

struct Case {
    const char* drawing;
    double t;
    bool granted;
    int width;
    int height;
};

std::string caseName(const Case& c) {
    std::string name = c.drawing;
    name += "-t" + std::to_string(static_cast<int>(c.t * 100 + 0.5));
    if (c.granted) {
        name += "-granted";
    }
    name += "-" + std::to_string(c.width) + "x" + std::to_string(c.height);
    return name;
}

void PrintTo(const Case& c, std::ostream* out) { *out << caseName(c); }

int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

struct Difference {
    double share; // of pixels beyond the channel tolerance
    int worst;    // largest channel difference
};

Difference compare(const QImage& a, const QImage& b) {
    long long off = 0;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = channelDistance(pa[x], pb[x]);
            worst = std::max(worst, d);
            off += d > channelTolerance ? 1 : 0;
        }
    }
    return {static_cast<double>(off) / (a.width() * a.height()), worst};
}

QImage render(const char* name, double t, QSize size) {
    return renderArt(*makeArtDrawing(QString::fromLatin1(name)), t, size)
        .convertToFormat(QImage::Format_ARGB32);
}

// The tolerance is tight enough to see the smallest change a drawing makes between two frames.
TEST(ArtRenderTolerance, SeesSmallChanges) {
    const QSize size(440, 200);
    EXPECT_GT(compare(render("screen-recording", 0.7, size), render("screen-recording", 0.72, size)).share,
              pixelShareTolerance); // the pointer moved a few points
    EXPECT_GT(compare(render("screen-recording", 1.6, size), render("screen-recording", 1.65, size)).share,
              pixelShareTolerance); // the switch's knob slid
    EXPECT_EQ(compare(render("accessibility", 3.9, size), render("accessibility", 3.9, size)).worst, 0);
}

class ArtRender : public ::testing::TestWithParam<Case> {};

TEST_P(ArtRender, MatchesReference) {
    const Case c = GetParam();
    const auto drawing = makeArtDrawing(QString::fromLatin1(c.drawing), c.granted);
    ASSERT_TRUE(drawing);
    const QImage render =
        renderArt(*drawing, c.t, QSize(c.width, c.height)).convertToFormat(QImage::Format_ARGB32);
    const QString file = QString::fromStdString(caseName(c)) + QStringLiteral(".png");

    QDir().mkpath(QStringLiteral(QUORIN_ART_OUTPUT_DIR));
    ASSERT_TRUE(render.save(QStringLiteral(QUORIN_ART_OUTPUT_DIR "/") + file));

    const QString referencePath = QStringLiteral(QUORIN_ART_REFERENCE_DIR "/") + file;
    if (qEnvironmentVariable("QUORIN_UPDATE_ART_REFERENCES") == QLatin1String("1")) {
        QDir().mkpath(QStringLiteral(QUORIN_ART_REFERENCE_DIR));
        ASSERT_TRUE(render.save(referencePath));
        GTEST_SKIP() << "reference rewritten: " << referencePath.toStdString();
    }
    const QImage reference = QImage(referencePath).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(reference.isNull()) << "no reference " << referencePath.toStdString()
                                     << " (QUORIN_UPDATE_ART_REFERENCES=1 writes it)";
    ASSERT_EQ(reference.size(), render.size());
    const Difference d = compare(render, reference);
    EXPECT_LE(d.share, pixelShareTolerance)
        << d.share * 100 << " % of the pixels differ by more than " << channelTolerance
        << " (worst " << d.worst << "); render kept in " QUORIN_ART_OUTPUT_DIR;
}

// Each drawing at its still moment and two other times of its loop.
const Case cases[] = {
    {"brand-mark", 0, false, 200, 200},
    {"brand-mark", 0, false, 20, 20},
    {"welcome", 1.1, false, 460, 200},
    {"welcome", 0, false, 460, 200},
    {"welcome", 3.15, false, 460, 200},
    {"screen-recording", 2.3, false, 440, 200},
    {"screen-recording", 0.7, false, 440, 200},
    {"screen-recording", 1.65, false, 440, 200},
    {"screen-recording", 2.3, true, 440, 200},
    {"accessibility", 3.9, false, 440, 200},
    {"accessibility", 0.35, false, 440, 200},
    {"accessibility", 3.6, false, 440, 200},
    {"accessibility", 3.9, true, 440, 200},
    {"menu-bar", 2.8, false, 460, 200},
    {"menu-bar", 0, false, 460, 200},
    {"menu-bar", 1.95, false, 460, 200},
    // Fitted into a larger space: scaled by at most 1.4 and centred.
    {"menu-bar", 2.8, false, 920, 400},
};

INSTANTIATE_TEST_SUITE_P(Drawings, ArtRender, ::testing::ValuesIn(cases),
                         [](const auto& info) {
                             std::string name = caseName(info.param);
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

} // namespace
} // namespace velvane
