#pragma once

#include "base/task_queue.h"
#include "layers/timing_curve.h"

namespace wrenmoor {

// Fixed values of the stage; nothing at run time changes them.
inline constexpr double NIGHT_ALPHA = 0.996;  // darkest the dimming gets; also the picture's opacity
inline constexpr Seconds FIRST_FRAME_S{4.5};  // longest wait for the first captured frame
inline constexpr Seconds MOVE_S{0.56};        // the picture's move into its rectangle
inline constexpr Seconds FADE_S{0.24};        // fades of the dimming and the picture

// The ease-out of every move of the picture: fast at first, slow into the end.
// Its control points were designed in single precision.
inline constexpr TimingCurve MOVE_CURVE{static_cast<double>(0.22F), 1.0, static_cast<double>(0.36F), 1.0};

}  // namespace wrenmoor
