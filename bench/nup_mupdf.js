// SPDX-License-Identifier: Apache-2.0
// A 4-up n-up on MuPDF's documented JavaScript API, a peer for nup_bench:
//
//   mutool run nup_mupdf.js IN.pdf OUT.pdf WIDTH HEIGHT COLUMNS ROWS
//
// Each page of IN becomes a form XObject (its content, its resources grafted
// into the new document, its crop box as the form's box), placed on sheets of
// WIDTH x HEIGHT points in a grid of COLUMNS x ROWS cells, filled row by row
// from the top left, scaled to fit its cell as it is shown (its /Rotate
// applied) and centred there. Stream data that needs no change keeps its
// filters. Links, annotations and the outline are not carried.
"use strict";

var args = typeof scriptArgs !== "undefined" ? scriptArgs : argv.slice(1);
if (args.length !== 6) {
    print("usage: mutool run nup_mupdf.js IN.pdf OUT.pdf WIDTH HEIGHT COLUMNS ROWS");
    quit();
}
var sheetWidth = Number(args[2]), sheetHeight = Number(args[3]);
var columns = Number(args[4]), rows = Number(args[5]);

var src = new PDFDocument(args[0]);
var dst = new PDFDocument();
var graft = dst.newGraftMap();

// A missing key reads as undefined, a null object as a PDF null.
function present(value) {
    return value !== undefined && value !== null && !value.isNull();
}

// A page's key, looked up through its /Parent chain when the page lacks it.
function inherited(page, key) {
    for (var node = page, depth = 0; present(node) && depth < 64; node = node.get("Parent"), depth++) {
        var value = node.get(key);
        if (present(value))
            return value;
    }
    return null;
}

function box(value) {
    var x0 = value.get(0).valueOf(), y0 = value.get(1).valueOf();
    var x1 = value.get(2).valueOf(), y1 = value.get(3).valueOf();
    return [Math.min(x0, x1), Math.min(y0, y1), Math.max(x0, x1), Math.max(y0, y1)];
}

// The page's content as one form XObject in the new document.
function pageForm(page, bbox) {
    var resources = inherited(page, "Resources");
    var dict = {
        Type: "XObject",
        Subtype: "Form",
        BBox: bbox,
        Resources: resources ? graft.graftObject(resources) : {}
    };
    var contents = page.get("Contents");
    if (present(contents) && contents.isStream()) {
        // One stream: its stored bytes as they are, under their own filters.
        var stored = contents.resolve();
        if (present(stored.get("Filter")))
            dict.Filter = graft.graftObject(stored.get("Filter"));
        if (present(stored.get("DecodeParms")))
            dict.DecodeParms = graft.graftObject(stored.get("DecodeParms"));
        return dst.addRawStream(contents.readRawStream(), dict);
    }
    // An array of streams: decoded and joined, a space between the parts.
    var joined = new Buffer();
    if (present(contents) && contents.isArray()) {
        for (var k = 0; k < contents.length; k++) {
            joined.writeBuffer(contents.get(k).readStream());
            joined.writeByte(32);
        }
    }
    return dst.addStream(joined, dict);
}

// Maps the page's box, turned by /Rotate, to a box at the origin as shown.
function shownMatrix(b, rotate) {
    switch (rotate) {
    case 90:
        return [0, -1, 1, 0, -b[1], b[2]];
    case 180:
        return [-1, 0, 0, -1, b[2], b[3]];
    case 270:
        return [0, 1, -1, 0, b[3], -b[0]];
    default:
        return [1, 0, 0, 1, -b[0], -b[1]];
    }
}

function num(x) {
    return String(Math.round(x * 10000) / 10000);
}

var count = src.countPages();
var perSheet = columns * rows;
var cellWidth = sheetWidth / columns, cellHeight = sheetHeight / rows;
for (var first = 0; first < count; first += perSheet) {
    var xobjects = {};
    var content = new Buffer();
    for (var cell = 0; cell < perSheet && first + cell < count; cell++) {
        var page = src.findPage(first + cell);
        var crop = inherited(page, "CropBox") || inherited(page, "MediaBox");
        var b = crop ? box(crop) : [0, 0, 612, 792];
        var rotateValue = inherited(page, "Rotate");
        var rotate = rotateValue ? ((rotateValue.valueOf() % 360) + 360) % 360 : 0;
        var w = b[2] - b[0], h = b[3] - b[1];
        var shownWidth = rotate % 180 ? h : w, shownHeight = rotate % 180 ? w : h;
        var scale = Math.min(cellWidth / shownWidth, cellHeight / shownHeight);
        var col = cell % columns, row = Math.floor(cell / columns);
        var tx = col * cellWidth + (cellWidth - scale * shownWidth) / 2;
        var ty = sheetHeight - (row + 1) * cellHeight + (cellHeight - scale * shownHeight) / 2;
        var m = shownMatrix(b, rotate);
        var name = "P" + cell;
        xobjects[name] = pageForm(page, b);
        content.writeLine("q", num(scale * m[0]), num(scale * m[1]), num(scale * m[2]),
                          num(scale * m[3]), num(scale * m[4] + tx), num(scale * m[5] + ty),
                          "cm /" + name + " Do Q");
    }
    var sheet = dst.addPage([0, 0, sheetWidth, sheetHeight], 0, {XObject: xobjects}, content);
    dst.insertPage(-1, sheet);
}
dst.save(args[1], "compress");
