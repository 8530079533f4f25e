// Share of the pixels on a rectangle's outline that have a colour, for any
// picture that answers at(x, y) with a pixel (0x00RRGGBB): the screen
// grabs of the end-to-end tests and the UI tests' shots both look for a
// focus mark this way.
#pragma once

#include <windows.h>

template <class PixelAt>
double OutlineShareOf(const RECT& rc, DWORD colour, PixelAt at) {
    int n = 0, hit = 0;
    auto probe = [&](int x, int y) {
        ++n;
        if (at(x, y) == colour) ++hit;
    };
    for (int x = rc.left; x < rc.right; ++x) {
        probe(x, rc.top);
        probe(x, rc.bottom - 1);
    }
    for (int y = rc.top + 1; y < rc.bottom - 1; ++y) {
        probe(rc.left, y);
        probe(rc.right - 1, y);
    }
    return n ? static_cast<double>(hit) / n : 0.0;
}
