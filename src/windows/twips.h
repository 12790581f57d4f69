// SPDX-License-Identifier: MIT
#pragma once

namespace win {

// Positions and sizes are designed in twips, 1/1440 inch: 15 to a pixel at
// 96 dots per inch, 12 at 120.
int twipsToPixels(int twips, int dpi);

struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const PixelRect &, const PixelRect &) = default;
};

// Where Form_Load puts the outer frame of `outerWidth` x `outerHeight`
// pixels: 100 twips from the right and 600 twips from the bottom edge of
// `area` (the work area, so that a taskbar on any edge stays clear), the
// arithmetic done in twips as the runtime did, rounded to pixels at the end.
// A frame larger than the area gets a negative edge, as it did there.
PixelRect formLoadPlacement(const PixelRect &area, int outerWidth, int outerHeight, int dpi);

// The client area Form_Load leaves visible: the designed width and the top
// 1170 twips, everything the user sees; the picture holders stay below it.
inline constexpr int ClientWidthTwips = 4650;
inline constexpr int ClientHeightTwips = 1170;

} // namespace win
