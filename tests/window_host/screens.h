// The screens the window host tests run on (offscreen platform).
#pragma once

#include <QRect>

namespace testscreens {

inline const QRect Left(0, 0, 800, 600);
inline const QRect Right(800, 0, 1024, 768);

inline constexpr char OffscreenConfig[] = R"({
  "screens": [
    { "name": "Left", "x": 0, "y": 0, "width": 800, "height": 600,
      "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 },
    { "name": "Right", "x": 800, "y": 0, "width": 1024, "height": 768,
      "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 }
  ]
})";

} // namespace testscreens
