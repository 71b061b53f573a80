// SPDX-License-Identifier: Apache-2.0
// Pages as pdftoppm draws them, for tests that check where something lands:
// at 72 pixels an inch without anti-aliasing, a pixel is a unit of the
// page as shown and a filled shape covers exactly the pixels whose centres
// it holds.
#pragma once

#include "corpus.h"
#include "layout/geometry.h"
#include "pdf_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

struct picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;

    const unsigned char *at(int x, int y) const
    {
        return &rgb[(static_cast<size_t>(y) * w + x) * 3];
    }
};

// Page `page` of the file at path, drawn with pdftoppm's further options;
// false when pdftoppm fails.
inline bool render_page(const std::string &path, int page, const std::string &options,
                        const std::string &prefix, picture &out)
{
    std::string command = "pdftoppm -r 72 -aa no -aaVector no -singlefile -f " +
                          std::to_string(page) + " -l " + std::to_string(page) + " " + options +
                          " " + shell_quoted(path) + " " + shell_quoted(prefix) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return false;
    std::ifstream f(prefix + ".ppm", std::ios::binary);
    std::string magic;
    int max = 0;
    f >> magic >> out.w >> out.h >> max;
    f.get();
    out.rgb.assign(std::istreambuf_iterator<char>(f), {});
    return magic == "P6" && max == 255 && out.rgb.size() == static_cast<size_t>(out.w) * out.h * 3;
}

// The bounds, in the page's units with y up, of the pixels of one pure
// colour (1 0 0 rg, 0 0 1 rg); x1 < x0 when there are none.
inline rect bounds_of_colour(const picture &p, int r, int g, int b)
{
    rect out{1e9, 1e9, -1e9, -1e9};
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            const unsigned char *px = p.at(x, y);
            if (px[0] != r || px[1] != g || px[2] != b)
                continue;
            out.x0 = std::min(out.x0, double(x));
            out.x1 = std::max(out.x1, double(x + 1));
            out.y0 = std::min(out.y0, double(p.h - y - 1));
            out.y1 = std::max(out.y1, double(p.h - y));
        }
    return out;
}

// A grey image as pdftoppm writes it (-gray: binary PGM).
struct grey_image {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    // The pixel at x, y, the nearest edge pixel for one outside.
    int at(int x, int y) const
    {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    }
};

inline bool read_pgm(const std::string &path, grey_image &img)
{
    std::string data = read_file(path);
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> img.w >> img.h >> maxval;
    if (magic != "P5" || maxval != 255 || img.w <= 0 || img.h <= 0)
        return false;
    size_t start = static_cast<size_t>(in.tellg()) + 1;
    size_t n = static_cast<size_t>(img.w) * static_cast<size_t>(img.h);
    if (data.size() < start + n)
        return false;
    img.px.assign(data.begin() + static_cast<long>(start),
                  data.begin() + static_cast<long>(start + n));
    return true;
}
