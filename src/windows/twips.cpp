// SPDX-License-Identifier: MIT
#include "windows/twips.h"

#include <cmath>

namespace win {

int twipsToPixels(int twips, int dpi)
{
    // lround rounds to the nearest pixel: 15 twips at 96 dpi give 1 pixel, and 7 twips give 0.
    return static_cast<int>(std::lround(static_cast<double>(twips) * dpi / 1440.0));
}

PixelRect formLoadPlacement(const PixelRect &area, int outerWidth, int outerHeight, int dpi)
{
    const double tpp = 1440.0 / dpi;
    const double rightTwips = area.right * tpp;
    const double bottomTwips = area.bottom * tpp;
    const double leftTwips = rightTwips - outerWidth * tpp - 100;
    const double topTwips = bottomTwips - outerHeight * tpp - 600;
    // At 96 dpi, area right 1920 and width 320: 28800 - 4800 - 100 = 23900 twips, and
    // floor(1593.33 + 0.5) = 1593, so right is 1913.
    const int left = static_cast<int>(std::floor(leftTwips / tpp + 0.5));
    const int top = static_cast<int>(std::floor(topTwips / tpp + 0.5));
    return {left, top, left + outerWidth, top + outerHeight};
}

} // namespace win
