// Cost of one frame of each drawing, and the CPU the clock widget takes over half a second of its
// event loop while shown and animating versus hidden (where it should take next to none).
#include "Velvane/ui/art/ArtDrawing.hpp"
#include "Velvane/ui/art/ArtRenderer.hpp"
#include "Velvane/ui/art/MotionClockWidget.hpp"

#include <QApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "Art_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *instance;
}

void BM_RenderFrame(benchmark::State& state, const char* drawingName) {
    app();
    const auto drawing = velvane::makeArtDrawing(QString::fromLatin1(drawingName));
    const QSize size = drawing->canvas().toSize();
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velvane::renderArt(*drawing, t, size));
        t += 1.0 / 30;
    }
}
BENCHMARK_CAPTURE(BM_RenderFrame, welcome, "welcome")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderFrame, screenRecording, "screen-recording")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderFrame, accessibility, "accessibility")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderFrame, menuBar, "menu-bar")->Unit(benchmark::kMillisecond);

class Never final : public velvane::MotionSetting {
public:
    bool value() const override { return false; }
    void setOnChange(std::function<void()>) override {}
};

// Half a second of the event loop with one animating drawing, shown (arg 1) or hidden (arg 0).
void BM_ClockEventLoop(benchmark::State& state) {
    app();
    ombrel::SystemClock clock;
    Never reduceMotion;
    Never powerSaving;
    velvane::MotionClockWidget widget(velvane::makeArtDrawing(QStringLiteral("menu-bar")), clock,
                                      reduceMotion, powerSaving);
    widget.resize(460, 200);
    widget.show();
    widget.activateWindow();
    QApplication::setActiveWindow(&widget);
    if (state.range(0) == 0) {
        widget.hide();
    }
    QApplication::processEvents();
    const long long before = widget.framesPainted();
    for (auto _ : state) {
        QTimer::singleShot(500, [] { QApplication::exit(0); });
        QApplication::exec();
    }
    state.counters["frames"] = static_cast<double>(widget.framesPainted() - before);
}
BENCHMARK(BM_ClockEventLoop)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
