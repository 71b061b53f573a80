// SPDX-License-Identifier: Apache-2.0
// The options call on the real documents of the shared corpus, beyond page
// content: every link that leads to a page of the output is on the sheet
// of its cell with its area where the cell puts it, the outline comes out
// whole with its items leading to their pages' sheets (both read back
// through qpdf), and the annotations draw on the sheets where pdftoppm
// draws them on the input's pages.
#include "brisel.h"
#include "corpus.h"
#include "error.h"
#include "json_reader.h"
#include "layout/geometry.h"
#include "layout/layout.h"
#include "nup.h"
#include "pdf_fixture.h"
#include "picture.h"
#include "write/annotations.h"
#include "write/destinations.h"
#include "write/outline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

bool tagged(const manifest_row &row, const std::string &feature)
{
    return ("," + row.features + ",").find("," + feature + ",") != std::string::npos;
}

// A document of the corpus that the options call opens (encrypted ones
// with the empty password), loaded.
struct opened {
    manifest_row row;
    std::string path;
    std::shared_ptr<std::string> bytes;
    doc d;
};

// The documents tagged with one of the features that open; empty without a
// corpus.
std::vector<std::unique_ptr<opened>> open_tagged(std::initializer_list<const char *> features)
{
    std::vector<std::unique_ptr<opened>> out;
    for (const manifest_row &row : read_manifest()) {
        bool wanted = false;
        for (const char *f : features)
            wanted = wanted || tagged(row, f);
        if (!wanted || row.junk() || row.catalog_lost() || refused_document_of(row.file))
            continue;
        auto o = std::make_unique<opened>();
        o->row = row;
        o->path = corpus_dir + "/" + row.file;
        o->bytes = std::make_shared<std::string>(read_file(o->path));
        try {
            load_document(o->d, as_bytes(*o->bytes), o->path.c_str(), {true, ""});
        } catch (const error &) {
            continue; // a password is needed
        }
        out.push_back(std::move(o));
    }
    return out;
}

// The options call's defaults but for the cells per sheet (and the
// annotations left out when bare).
brisel_options options_of(int n, bool bare = false)
{
    brisel_options o;
    brisel_options_init(&o);
    o.pages_per_sheet = n;
    o.no_annotations = bare;
    return o;
}

int nup_options_call(const std::string &in, const std::string &out, int n, bool bare = false)
{
    brisel_options o = options_of(n, bare);
    return brisel_nup(in.c_str(), out.c_str(), &o);
}

// A link as a sheet has it: its area, and where it leads (a sheet, 0 first,
// with the numbers of its /FitR or /XYZ view; or the action kept).
struct sheet_link {
    rect area;
    std::string view; // FitR, XYZ, or the action's /S: URI, Launch, GoToR
    int64_t sheet = -1;
    std::vector<double> numbers;
    std::string uri;
};

std::string describe(const sheet_link &l)
{
    std::ostringstream s;
    s << "[" << l.area.x0 << " " << l.area.y0 << " " << l.area.x1 << " " << l.area.y1 << "] "
      << l.view;
    if (l.sheet >= 0)
        s << " to sheet " << l.sheet + 1;
    for (double v : l.numbers)
        s << " " << v;
    if (!l.uri.empty())
        s << " " << l.uri;
    return s.str();
}

// Whether link a of an output is link b of the expected ones; b's view "in
// cell" stands for an XYZ point or a FitR area within the frame b's numbers
// give.
bool same(const sheet_link &a, const sheet_link &b)
{
    auto near = [](double x, double y) { return std::fabs(x - y) < 0.01; };
    if (!near(a.area.x0, b.area.x0) || !near(a.area.y0, b.area.y0) || !near(a.area.x1, b.area.x1) ||
        !near(a.area.y1, b.area.y1) || a.sheet != b.sheet || a.uri != b.uri)
        return false;
    if (b.view == "in cell") {
        auto inside = [&](double x, double y) {
            return x > b.numbers[0] - 0.01 && x < b.numbers[2] + 0.01 && y > b.numbers[1] - 0.01 &&
                   y < b.numbers[3] + 0.01;
        };
        const std::vector<double> &n = a.numbers;
        return (a.view == "XYZ" && n.size() == 2 && inside(n[0], n[1])) ||
               (a.view == "FitR" && n.size() == 4 && inside(n[0], n[1]) && inside(n[2], n[3]));
    }
    if (a.view != b.view || a.numbers.size() != b.numbers.size())
        return false;
    for (size_t i = 0; i < a.numbers.size(); i++)
        if (!near(a.numbers[i], b.numbers[i]))
            return false;
    return true;
}

// Where a page goes in cell j of a sheet, worked out here from the grid
// (sheet size, columns, rows, margin and gutter) alone: the page as shown,
// turned clockwise by its /Rotate, scaled to fit the cell and centred in
// it. `frame` is the rectangle it covers on the sheet.
struct cell_fit {
    const pageinfo *page = nullptr;
    double scale = 0;
    rect frame{};

    // The sheet point where the page's point x y is shown.
    point at(double x, double y) const
    {
        const double *b = page->box;
        double u = x - b[0], v = y - b[1]; // not turned
        if (page->rotate == 90)
            u = y - b[1], v = b[2] - x;
        else if (page->rotate == 180)
            u = b[2] - x, v = b[3] - y;
        else if (page->rotate == 270)
            u = b[3] - y, v = x - b[0];
        return {frame.x0 + scale * u, frame.y0 + scale * v};
    }
    rect shown(const rect &r) const
    {
        point p = at(r.x0, r.y0), q = at(r.x1, r.y1);
        return {std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y)};
    }
};

// A sheet's size and grid, as the test asked for them (4 up, no margin or
// gutter) with the size the output's sheet has.
struct sheet_grid {
    int cols = 2, rows = 2;
    double w = 0, h = 0;
    double margin = 0, gutter = 0;
};

bool fit_in_cell(const sheet_grid &grid, int64_t j, const pageinfo &page, cell_fit &fit)
{
    // Cells in reading order: row 0 at the top, each row left to right.
    int64_t col = j % grid.cols, row_from_top = j / grid.cols;
    double cw = (grid.w - 2 * grid.margin - (grid.cols - 1) * grid.gutter) / grid.cols;
    double ch = (grid.h - 2 * grid.margin - (grid.rows - 1) * grid.gutter) / grid.rows;
    double cell_x = grid.margin + static_cast<double>(col) * (cw + grid.gutter);
    double cell_top = grid.h - grid.margin - static_cast<double>(row_from_top) * (ch + grid.gutter);
    bool turned = page.rotate == 90 || page.rotate == 270;
    double w = page.box[2] - page.box[0], h = page.box[3] - page.box[1];
    if (turned)
        std::swap(w, h);
    fit.page = &page;
    fit.scale = std::min(cw / w, ch / h);
    if (!(fit.scale > 0) || !std::isfinite(fit.scale))
        return false;
    double x = cell_x + (cw - w * fit.scale) / 2, y = cell_top - ch + (ch - h * fit.scale) / 2;
    fit.frame = {x, y, x + w * fit.scale, y + h * fit.scale};
    return true;
}

// The objects of qpdf's JSON (its "qpdf" key) by reference ("12 0 R").
struct json_objects {
    std::unordered_map<std::string, const json *> by_ref;

    explicit json_objects(const json &top)
    {
        const json &list = top["qpdf"];
        if (list.items.size() < 2)
            return;
        for (const auto &[key, v] : list.items[1].members) {
            const json &body = v["value"].is_null() ? v["stream"]["dict"] : v["value"];
            by_ref.emplace(key.substr(4), &body); // "obj:12 0 R"
        }
    }
    // v, or the object it refers to.
    const json &resolve(const json &v) const
    {
        static const json none;
        // A reference, not a string ("u:...") or name ("/...") that ends
        // in " R".
        if (v.k != json::kind::string || v.text.size() < 5 ||
            v.text.compare(v.text.size() - 2, 2, " R") != 0 ||
            v.text.find_first_not_of("0123456789 R") != std::string::npos)
            return v;
        auto it = by_ref.find(v.text);
        return it == by_ref.end() ? none : *it->second;
    }
};

// A string as qpdf's JSON gives it: "u:" and its text, or "b:" and hex.
std::string json_string_bytes(const std::string &s)
{
    if (s.rfind("u:", 0) == 0)
        return s.substr(2);
    std::string out;
    for (size_t i = 2; i + 1 < s.size(); i += 2)
        out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

// The links of each sheet of an output, as qpdf reads them.
std::vector<std::vector<sheet_link>> links_of_output(const json &top)
{
    json_objects objects(top);
    std::unordered_map<std::string, int64_t> sheet_of;
    const json &pages = top["pages"];
    for (size_t i = 0; i < pages.items.size(); i++)
        sheet_of[pages.items[i]["object"].text] = static_cast<int64_t>(i);
    std::vector<std::vector<sheet_link>> sheets(pages.items.size());
    for (size_t i = 0; i < pages.items.size(); i++) {
        const json &page = objects.resolve(pages.items[i]["object"]);
        for (const json &ref : objects.resolve(page["/Annots"]).items) {
            const json &a = objects.resolve(ref);
            if (a["/Subtype"].text != "/Link")
                continue;
            sheet_link got;
            const json &r = a["/Rect"];
            if (r.items.size() == 4)
                got.area = {std::min(r.items[0].number, r.items[2].number),
                            std::min(r.items[1].number, r.items[3].number),
                            std::max(r.items[0].number, r.items[2].number),
                            std::max(r.items[1].number, r.items[3].number)};
            const json &dest = objects.resolve(a["/Dest"]);
            if (dest.items.size() >= 2) {
                auto at = sheet_of.find(dest.items[0].text);
                got.sheet = at == sheet_of.end() ? -2 : at->second;
                got.view = dest.items[1].text.substr(1);
                for (size_t k = 2; k < dest.items.size(); k++)
                    if (dest.items[k].k == json::kind::number)
                        got.numbers.push_back(dest.items[k].number);
            } else {
                const json &action = objects.resolve(a["/A"]);
                got.view = action["/S"].text.substr(std::min<size_t>(1, action["/S"].text.size()));
                if (got.view == "URI")
                    got.uri = json_string_bytes(objects.resolve(action["/URI"]).text);
            }
            sheets[i].push_back(got);
        }
    }
    return sheets;
}

// The named destinations of a document as qpdf's JSON gives them: the
// catalog's /Dests dictionary (by name, "/Name") and its /Names /Dests
// name tree (by the string's bytes).
struct named_destinations {
    const json_objects &objects;
    const json *dests_dict = nullptr;
    std::unordered_map<std::string, const json *> tree;

    named_destinations(const json_objects &o, const json &catalog) : objects(o)
    {
        const json &d = objects.resolve(catalog["/Dests"]);
        if (d.k == json::kind::object)
            dests_dict = &d;
        int nodes = 0;
        collect(objects.resolve(objects.resolve(catalog["/Names"])["/Dests"]), 0, nodes);
    }
    void collect(const json &node, int depth, int &nodes)
    {
        if (node.k != json::kind::object || depth > 64 || ++nodes > 100000)
            return;
        const json &names = objects.resolve(node["/Names"]);
        for (size_t i = 0; i + 1 < names.items.size(); i += 2)
            tree.try_emplace(json_string_bytes(objects.resolve(names.items[i]).text),
                             &names.items[i + 1]);
        for (const json &kid : objects.resolve(node["/Kids"]).items)
            collect(objects.resolve(kid), depth + 1, nodes);
    }
    // The explicit destination a /Dest or /D value stands for (an array), or
    // a null value.
    const json &explicit_of(const json &value) const
    {
        static const json none;
        const json *v = &objects.resolve(value);
        if (v->k == json::kind::string && v->text.rfind("/", 0) == 0) {
            if (!dests_dict)
                return none;
            v = &objects.resolve((*dests_dict)[v->text]);
        } else if (v->k == json::kind::string) {
            auto it = tree.find(json_string_bytes(v->text));
            if (it == tree.end())
                return none;
            v = &objects.resolve(*it->second);
        }
        if (v->k == json::kind::object)
            v = &objects.resolve((*v)["/D"]);
        return v->k == json::kind::array ? *v : none;
    }
};

// The links each sheet of the options call's output should have, read
// from qpdf's JSON of the input: those of the pages of its cells in order
// (page i in cell i, four to a sheet), each page's in the order of its
// /Annots, where a screen shows them and they lead to a page of the output
// or out of the document, cut to the page's box. The sheets' sizes are
// those of the output.
std::vector<std::vector<sheet_link>> expected_links(const doc &d, const json &input,
                                                    const json &output)
{
    json_objects in(input), out(output);
    const json &catalog = in.resolve(input["qpdf"].items.at(1)["trailer"]["value"]["/Root"]);
    named_destinations names(in, catalog);
    const json &pages = input["pages"];
    std::unordered_map<std::string, int64_t> page_of;
    for (size_t i = 0; i < pages.items.size(); i++)
        page_of.try_emplace(pages.items[i]["object"].text, static_cast<int64_t>(i));
    const int cells = 4;
    std::vector<sheet_grid> grids;
    for (const json &sheet : output["pages"].items) {
        const json &box = out.resolve(out.resolve(sheet["object"])["/MediaBox"]);
        sheet_grid g;
        if (box.items.size() == 4)
            g.w = box.items[2].number - box.items[0].number,
            g.h = box.items[3].number - box.items[1].number;
        grids.push_back(g);
    }
    std::vector<std::vector<sheet_link>> sheets(grids.size());
    for (size_t i = 0; i < pages.items.size() && i / cells < grids.size(); i++) {
        const pageinfo &page = d.pages[i];
        cell_fit place;
        if (!fit_in_cell(grids[i / cells], static_cast<int64_t>(i % cells), page, place))
            continue;
        const json &page_dict = in.resolve(pages.items[i]["object"]);
        for (const json &ref : in.resolve(page_dict["/Annots"]).items) {
            const json &a = in.resolve(ref);
            const json &r = in.resolve(a["/Rect"]);
            if (in.resolve(a["/Subtype"]).text != "/Link" || r.items.size() != 4)
                continue;
            int64_t flags = static_cast<int64_t>(in.resolve(a["/F"]).number);
            if (flags & (2 | 32)) // Hidden, NoView
                continue;
            auto number = [&](size_t k) { return in.resolve(r.items[k]).number; };
            // Cut to the page's box.
            rect area{std::max(std::min(number(0), number(2)), page.box[0]),
                      std::max(std::min(number(1), number(3)), page.box[1]),
                      std::min(std::max(number(0), number(2)), page.box[2]),
                      std::min(std::max(number(1), number(3)), page.box[3])};
            if (area.x1 <= area.x0 || area.y1 <= area.y0)
                continue;
            sheet_link want;
            want.area = place.shown(area);
            const json *dest = nullptr;
            const json &action = in.resolve(a["/A"]);
            std::string kind = in.resolve(action["/S"]).text;
            if (!a["/Dest"].is_null())
                dest = &names.explicit_of(a["/Dest"]);
            else if (kind == "/GoTo")
                dest = &names.explicit_of(action["/D"]);
            if (dest) {
                if (dest->items.empty())
                    continue;
                auto at = page_of.find(dest->items[0].text);
                if (at == page_of.end() || static_cast<size_t>(at->second / cells) >= grids.size())
                    continue;
                cell_fit there;
                if (!fit_in_cell(grids[static_cast<size_t>(at->second / cells)], at->second % cells,
                                 d.pages[static_cast<size_t>(at->second)], there))
                    continue;
                want.sheet = at->second / cells;
                // A point (XYZ) or an area (FitR) within the target's cell.
                want.view = "in cell";
                want.numbers = {there.frame.x0, there.frame.y0, there.frame.x1, there.frame.y1};
            } else if (kind == "/URI") {
                want.view = "URI";
                want.uri = json_string_bytes(in.resolve(action["/URI"]).text);
            } else if (kind == "/Launch" || kind == "/GoToR") {
                want.view = kind.substr(1);
            } else {
                continue;
            }
            sheets[i / cells].push_back(want);
        }
    }
    return sheets;
}

// Outline items in order, each before its children: title, whether open,
// and the page (from 1) that qpdf finds it leads to (0 for none).
struct listed_item {
    std::string title;
    bool open = false;
    int64_t page = 0;
};

void list_items(const json &items, std::vector<listed_item> &out)
{
    for (const json &item : items.items) {
        const json &page = item["destpageposfrom1"];
        out.push_back({item["title"].text, item["open"].flag,
                       page.k == json::kind::number ? static_cast<int64_t>(page.number) : 0});
        list_items(item["kids"], out);
    }
}

} // namespace

// 4 up, the links of every sheet: each link of the pages of its cells that
// leads somewhere in the output, in order, its area where the cell puts
// the page's, leading to the sheet of its target page's first cell (a
// point or an area within the cell's frame) or out of the document as the
// input's action did.
TEST(CorpusExtras, LinksLeadToTheSheetsOfTheirTargets)
{
    if (std::string why = cannot_run({"qpdf"}); !why.empty())
        GTEST_SKIP() << why;
    std::vector<std::unique_ptr<opened>> docs = open_tagged({"links"});
    temp_dir dir;
    std::vector<std::string> commands;
    for (const auto &o : docs) {
        std::string out = dir.file(o->row.file);
        ASSERT_EQ(nup_options_call(o->path, out, 4), 1)
            << o->row.file << ": " << brisel_last_error();
        for (const std::string &file : {o->path, out})
            commands.push_back(
                "qpdf --json=2 --json-key=pages --json-key=qpdf " + shell_quoted(file) + " >" +
                shell_quoted(dir.file(o->row.file) + (file == out ? ".json" : ".in.json")) +
                " 2>/dev/null");
    }
    run_all(commands);
    int64_t checked = 0;
    for (const auto &o : docs) {
        SCOPED_TRACE(o->row.file);
        json input = parse_json(read_file(dir.file(o->row.file) + ".in.json"));
        json output = parse_json(read_file(dir.file(o->row.file) + ".json"));
        // The cells hold the pages in qpdf's order, and their boxes are the
        // document's: where qpdf finds other pages (a damaged page tree),
        // the two views cannot be compared.
        if (input["qpdf"].items.size() < 2 || input["pages"].items.size() != o->d.pages.size()) {
            std::cout << o->row.file << ": qpdf reads " << input["pages"].items.size()
                      << " pages, the library " << o->d.pages.size() << "; not compared\n";
            continue;
        }
        std::vector<std::vector<sheet_link>> want = expected_links(o->d, input, output);
        std::vector<std::vector<sheet_link>> got = links_of_output(output);
        ASSERT_EQ(got.size(), (o->d.pages.size() + 3) / 4);
        ASSERT_EQ(got.size(), want.size());
        int shown = 0;
        for (size_t s = 0; s < want.size(); s++) {
            EXPECT_EQ(got[s].size(), want[s].size()) << "sheet " << s + 1;
            for (size_t k = 0; k < std::min(got[s].size(), want[s].size()); k++) {
                bool ok = same(got[s][k], want[s][k]);
                checked += ok;
                if (!ok && shown++ < 5)
                    ADD_FAILURE() << "sheet " << s + 1 << ", link " << k + 1 << ": "
                                  << describe(got[s][k]) << ", not " << describe(want[s][k]);
            }
        }
    }
    std::cout << checked << " links checked in " << docs.size() << " documents\n";
    EXPECT_GT(checked, 9000);
}

// 4 up, the outline of every document that has one, as qpdf reads input
// and output: as many items, the same titles in the same order, each open
// or closed as it was, each leading to the sheet of its target page's first
// cell where it led to a page.
TEST(CorpusExtras, OutlinesComeOutWholeLeadingToTheSheets)
{
    if (std::string why = cannot_run({"qpdf"}); !why.empty())
        GTEST_SKIP() << why;
    std::vector<std::unique_ptr<opened>> docs = open_tagged({"outlines"});
    temp_dir dir;
    std::vector<std::string> commands;
    for (const auto &o : docs) {
        std::string out = dir.file(o->row.file);
        ASSERT_EQ(nup_options_call(o->path, out, 4), 1)
            << o->row.file << ": " << brisel_last_error();
        for (const std::string &file : {o->path, out})
            commands.push_back("qpdf --json=2 --json-key=outlines " + shell_quoted(file) + " >" +
                               shell_quoted(out + (file == out ? ".out" : ".in") + ".json") +
                               " 2>/dev/null");
    }
    run_all(commands);
    size_t items = 0;
    for (const auto &o : docs) {
        SCOPED_TRACE(o->row.file);
        std::string out = dir.file(o->row.file);
        std::vector<listed_item> in_items, out_items;
        list_items(parse_json(read_file(out + ".in.json"))["outlines"], in_items);
        list_items(parse_json(read_file(out + ".out.json"))["outlines"], out_items);
        ASSERT_EQ(out_items.size(), in_items.size());
        // Where each item leads, by the library's reading of the input
        // (qpdf does not follow named destinations to their pages).
        outline tree = read_outline(make_destination_lookup(o->d));
        ASSERT_EQ(tree.items.size(), in_items.size());
        sheet_layout layout = make_layout(o->d, options_request(options_of(4)));
        std::unordered_map<int64_t, int64_t> first;
        for (size_t i = 0; i < layout.cell_pages.size(); i++)
            if (layout.cell_pages[i] >= 0)
                first.try_emplace(o->d.pages[static_cast<size_t>(layout.cell_pages[i])].num,
                                  static_cast<int64_t>(i));
        for (size_t i = 0; i < in_items.size(); i++) {
            EXPECT_EQ(out_items[i].title, in_items[i].title) << "item " << i + 1;
            EXPECT_EQ(out_items[i].open, in_items[i].open) << "item " << i + 1;
            int64_t sheet = 0;
            const link_target &t = tree.items[i].target;
            if (t.kind == target_kind::internal)
                sheet = first.at(o->d.pages[static_cast<size_t>(t.dest.page)].num) / layout.n + 1;
            EXPECT_EQ(out_items[i].page, sheet) << "item " << i + 1 << ": " << in_items[i].title;
        }
        items += in_items.size();
    }
    std::cout << items << " outline items checked in " << docs.size() << " documents\n";
    EXPECT_GT(items, 1000u);
}

namespace
{

// The sum of a block of 4 x 4 pixels from (x, y) on.
int block_sum(const grey_image &img, int x, int y)
{
    int sum = 0;
    for (int dy = 0; dy < 4; dy++)
        for (int dx = 0; dx < 4; dx++)
            sum += img.at(x + dx, y + dy);
    return sum;
}

// The page's default user space into the page as pdftoppm draws it (its
// crop box, turned by its rotation) at k pixels a unit, y down.
matrix page_pixels(const pageinfo &page, double k)
{
    matrix turn = page_form_matrix(page);
    rect box = bounds(turn, {page.box[0], page.box[1], page.box[2], page.box[3]});
    return multiply(multiply(turn, {1, 0, 0, 1, -box.x0, -box.y0}),
                    {k, 0, 0, -k, 0, k * (box.y1 - box.y0)});
}

// Documents whose annotations poppler draws from appearances of its own
// making where the output draws theirs, or away from their /Rect (where
// the comparison leaves out what it makes): fields other than text fields
// and combo boxes in forms that ask for appearances made anew
// (/NeedAppearances), and annotations that lack their own. The text fields
// of such forms are compared: the output makes their appearances too.
constexpr struct {
    const char *file;
    const char *reason;
} remade_appearances[] = {
    {"table-pdflatex-forms-1p.pdf",
     "hyperref form: /NeedAppearances, poppler draws the push button anew from its /MK (a red "
     "border, another font)"},
    {"table-pdftex-form-fields-dvdcoll-9p.pdf",
     "pdfTeX form: /NeedAppearances, and text annotations off the page whose /AP names no "
     "stream; poppler draws an icon of its own for one, inside the page"},
    {"table-annotations-mediabox-inherited-1p.pdf",
     "FPDF2: a highlight and ink without appearances, whose /Rect does not hold their "
     "/QuadPoints and /InkList; poppler draws them where those are"},
};

const char *remade_reason(const std::string &file)
{
    for (const auto &r : remade_appearances)
        if (file == r.file)
            return r.reason;
    return nullptr;
}

} // namespace

// 2 up, on the first eight pages of each document that draw annotations
// from their appearances: wherever the annotations
// change what pdftoppm draws, on the input's page (drawn with them and
// without, at the size of its cell) or on the sheet (the options call's
// output with them and without), the sheet's cell looks like the page
// drawn with them. Annotations that poppler draws from an appearance of
// its own making (a link's border, a field without one) are left out.
TEST(CorpusExtras, AnnotationsDrawWhereTheInputShowsThem)
{
    if (std::string why = cannot_run({"pdftoppm"}); !why.empty())
        GTEST_SKIP() << why;
    std::vector<std::unique_ptr<opened>> docs = open_tagged({"annotations"});
    temp_dir dir;
    struct cell {
        const opened *doc;
        int64_t page;
        std::string with, without, sheet_with, sheet_without; // the images
        int x, y, w, h;
        std::vector<rect> own; // in the page image's pixels
    };
    std::vector<cell> cells;
    std::vector<std::string> commands;
    for (const auto &o : docs) {
        if (const char *reason = remade_reason(o->row.file)) {
            std::cout << o->row.file << ": " << reason << ", not compared\n";
            continue;
        }
        std::string out = dir.file(o->row.file), bare = out + ".bare.pdf";
        ASSERT_EQ(nup_options_call(o->path, out, 2), 1)
            << o->row.file << ": " << brisel_last_error();
        ASSERT_EQ(nup_options_call(o->path, bare, 2, true), 1) << brisel_last_error();
        sheet_layout layout = make_layout(o->d, options_request(options_of(2)));
        // Up to eight pages that draw appearances, and two that show
        // annotations without (links, mostly).
        int drawing_pages = 0, other_pages = 0;
        for (size_t i = 0; i < layout.cell_pages.size() && drawing_pages + other_pages < 10; i++) {
            int64_t index = layout.cell_pages[i];
            if (index < 0)
                continue;
            const pageinfo &page = o->d.pages[static_cast<size_t>(index)];
            std::vector<annotation> annots = page_annotations(o->d, page);
            bool drawing = false, showing = false;
            for (const annotation &a : annots) {
                drawing = drawing || drawn(a, annotation_view::screen);
                showing = showing || shown(a, annotation_view::screen);
            }
            cell_place place;
            if (!(drawing ? drawing_pages < 8 : showing && other_pages < 2) ||
                !place_cell(layout, static_cast<int>(i % 2), page, place))
                continue;
            (drawing ? drawing_pages : other_pages)++;
            int w = static_cast<int>(std::lround(place.frame_w));
            int h = static_cast<int>(std::lround(place.frame_h));
            bool turned = page.rotate == 90 || page.rotate == 270;
            std::string number = std::to_string(index + 1), sheet = std::to_string(i / 2 + 1);
            cell c{o.get(),
                   index,
                   out + ".p" + number,
                   out + ".p" + number + ".bare",
                   out + ".s" + sheet,
                   bare + ".s" + sheet,
                   static_cast<int>(std::lround(place.frame_x)),
                   static_cast<int>(std::lround(layout.sheet_h - place.frame_y - place.frame_h)),
                   w,
                   h,
                   {}};
            // Shown without an appearance of their own: poppler makes one.
            matrix to_pixels = page_pixels(page, place.scale);
            for (const annotation &a : annots)
                if (!drawn(a, annotation_view::screen) && shown(a, annotation_view::screen) &&
                    a.has_rect)
                    c.own.push_back(bounds(to_pixels, a.area));
            std::string size = " -scale-to-x " + std::to_string(turned ? h : w) + " -scale-to-y " +
                               std::to_string(turned ? w : h);
            auto page_command = [&](const std::string &more, const std::string &image) {
                return "pdftoppm -gray -cropbox -singlefile -f " + number + " -l " + number + size +
                       more + " " + shell_quoted(o->path) + " " + shell_quoted(image) +
                       " 2>/dev/null";
            };
            auto sheet_command = [&](const std::string &pdf, const std::string &image) {
                return "pdftoppm -gray -r 72 -singlefile -f " + sheet + " -l " + sheet + " " +
                       shell_quoted(pdf) + " " + shell_quoted(image) + " 2>/dev/null";
            };
            commands.push_back(page_command("", c.with));
            commands.push_back(page_command(" -hide-annotations", c.without));
            commands.push_back(sheet_command(out, c.sheet_with));
            commands.push_back(sheet_command(bare, c.sheet_without));
            cells.push_back(std::move(c));
        }
    }
    run_all(commands);
    int compared = 0;
    int64_t annotated_blocks = 0;
    double worst = 0;
    for (const cell &c : cells) {
        SCOPED_TRACE(c.doc->row.file + ", page " + std::to_string(c.page + 1));
        grey_image with, without, sheet_with, sheet_without;
        ASSERT_TRUE(read_pgm(c.with + ".pgm", with) && read_pgm(c.without + ".pgm", without));
        ASSERT_TRUE(read_pgm(c.sheet_with + ".pgm", sheet_with) &&
                    read_pgm(c.sheet_without + ".pgm", sheet_without));
        if (with.w != c.w || with.h != c.h) {
            std::cout << c.doc->row.file << " page " << c.page + 1 << ": renders as " << with.w
                      << " x " << with.h << ", not compared\n";
            continue;
        }
        // Blocks that the annotations change, and how unlike the page's
        // the sheet's are there.
        int blocks = 0;
        double total = 0;
        const int changed = 16 * 8; // a mean change of 8 of 255
        for (int by = 0; by + 4 <= with.h; by += 4)
            for (int bx = 0; bx + 4 <= with.w; bx += 4) {
                int page_with = block_sum(with, bx, by);
                int page_change = std::abs(page_with - block_sum(without, bx, by));
                int sheet_block = block_sum(sheet_with, c.x + bx, c.y + by);
                int sheet_change =
                    std::abs(sheet_block - block_sum(sheet_without, c.x + bx, c.y + by));
                if (page_change < changed && sheet_change < changed)
                    continue;
                bool theirs = false;
                for (const rect &r : c.own)
                    theirs = theirs ||
                             (bx + 6 >= r.x0 && bx - 2 <= r.x1 && by + 6 >= r.y0 && by - 2 <= r.y1);
                if (theirs)
                    continue;
                // Rounding may put the cell a pixel off the frame.
                int unlike = 255 * 16;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++)
                        unlike = std::min(
                            unlike, std::abs(block_sum(sheet_with, c.x + bx + dx, c.y + by + dy) -
                                             page_with));
                blocks++;
                total += unlike / (255.0 * 16);
            }
        if (blocks == 0)
            continue;
        double score = total / blocks;
        // Where the pictures agree, the mean is below 0.015; a field drawn
        // without its border brings it to 0.04.
        EXPECT_LT(score, 0.025) << blocks << " blocks changed by the annotations";
        worst = std::max(worst, score);
        annotated_blocks += blocks;
        compared++;
    }
    std::cout << cells.size() << " pages looked at, " << compared
              << " where their annotations draw (" << annotated_blocks
              << " blocks), worst difference " << worst << "\n";
    EXPECT_GT(compared, 8);
}

namespace
{

// The words of pdftotext's -bbox listing (each <word ...>text</word>).
std::vector<std::string> words_of(const std::string &listing)
{
    std::vector<std::string> out;
    for (size_t at = listing.find("<word "); at != std::string::npos;
         at = listing.find("<word ", at + 1)) {
        size_t start = listing.find('>', at), end = listing.find("</word>", at);
        if (start == std::string::npos || end == std::string::npos || end < start)
            break;
        out.push_back(listing.substr(start + 1, end - start - 1));
    }
    return out;
}

} // namespace

// One page to a sheet, the words that poppler's text of the input has
// beyond that of the input with its annotations taken away (field values,
// captions, comments: the annotations' words) are in the text of the
// sheets as often. The annotations are taken away by renaming /Annots in
// qpdf's plain rewrite of the input (a name of the same length, so that
// every offset holds).
TEST(CorpusExtras, AnnotationWordsAreOnTheSheets)
{
    if (std::string why = cannot_run({"pdftotext", "qpdf"}); !why.empty())
        GTEST_SKIP() << why;
    std::vector<std::unique_ptr<opened>> docs = open_tagged({"annotations"});
    temp_dir dir;
    std::vector<std::string> rewrites;
    for (const auto &o : docs) {
        std::string out = dir.file(o->row.file);
        brisel_options options = options_of(0);
        options.columns = options.rows = 1;
        ASSERT_EQ(brisel_nup(o->path.c_str(), out.c_str(), &options), 1)
            << o->row.file << ": " << brisel_last_error();
        rewrites.push_back("qpdf --qdf --object-streams=disable --decrypt " +
                           shell_quoted(o->path) + " " + shell_quoted(out + ".qdf") +
                           " 2>/dev/null");
    }
    run_all(rewrites);
    std::vector<std::string> commands;
    for (const auto &o : docs) {
        std::string out = dir.file(o->row.file);
        std::string plain = read_file(out + ".qdf");
        for (size_t at = plain.find("/Annots"); at != std::string::npos;
             at = plain.find("/Annots", at + 1))
            plain[at + 6] = 'x';
        write_file(out + ".bare.pdf", plain);
        // The pages' words within their crop boxes, as the sheets show them
        // (the plain listing keeps those beyond).
        for (const std::string &pdf : {o->path, out, out + ".bare.pdf"})
            commands.push_back(
                "pdftotext -q -cropbox -bbox " + shell_quoted(pdf) + " " +
                shell_quoted(out + "." + std::to_string(commands.size() % 3) + ".txt") +
                " >/dev/null 2>&1");
    }
    run_all(commands);
    size_t documents = 0, words = 0;
    for (const auto &o : docs) {
        std::string out = dir.file(o->row.file);
        std::unordered_map<std::string, int> input, sheets, bare;
        for (const std::string &w : words_of(read_file(out + ".0.txt")))
            input[w]++;
        for (const std::string &w : words_of(read_file(out + ".1.txt")))
            sheets[w]++;
        for (const std::string &w : words_of(read_file(out + ".2.txt")))
            bare[w]++;
        std::string missing;
        size_t annotation_words = 0;
        for (const auto &[w, count] : input) {
            if (count <= bare[w])
                continue;
            annotation_words++;
            if (sheets[w] < count)
                missing += " \"" + w + "\"";
        }
        if (annotation_words == 0)
            continue;
        documents++;
        words += annotation_words;
        std::cout << o->row.file << ": " << annotation_words << " words\n";
        EXPECT_EQ(missing, "") << o->row.file << ": annotation words not on the sheets";
    }
    std::cout << docs.size() << " documents with annotations, " << documents << " with " << words
              << " words of their annotations in poppler's text\n";
    EXPECT_GT(words, 0u);
}
