#pragma once

#include "platform/main_queue.h"

namespace wrenmoor {

// Fixed values of the stage; nothing at run time changes them.
inline constexpr double NIGHT_ALPHA = 0.996;  // darkest the dimming gets; also the picture's opacity
inline constexpr Seconds FIRST_FRAME_S{4.5};  // longest wait for the first captured frame
inline constexpr Seconds MOVE_S{0.56};        // the picture's move into its rectangle
inline constexpr Seconds FADE_S{0.24};        // fades of the dimming and the picture

}  // namespace wrenmoor
