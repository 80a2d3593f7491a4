#pragma once

class QWidget;

namespace velvane {

// The setup window's page change: the arriving view fades in while sliding in from the trailing
// edge (forward) or the leading edge (back), the leaving one fades out and is deleted. With reduced
// motion both only fade, over 0.25 s. Both are children of the same container and fill it.
void swapViews(QWidget* leaving, QWidget* arriving, bool forward, bool reduceMotion);

// A plain cross-fade, for the pairing stage's code and seal.
void crossFade(QWidget* leaving, QWidget* arriving, bool reduceMotion);

// A view that appears within a page (the granted mark, the restart hint, the paired label) fades
// in: 0.2 s with reduced motion, 0.4 s otherwise.
void fadeIn(QWidget* view, bool reduceMotion);

} // namespace velvane
