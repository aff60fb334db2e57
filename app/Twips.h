// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The window is designed in twips, 1/1440 inch: 15 to a logical pixel.
constexpr int twipsToPixels(int twips) { return twips / 15; }
constexpr int pixelsToTwips(int pixels) { return pixels * 15; }
