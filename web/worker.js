// Runs the library away from the page, so that the page stays responsive
// while a large document is placed. One message in, one message out:
// { input: ArrayBuffer, settings } -> { ok, output, counts, message, warnings }.
"use strict";
importScripts("brisel.js");

const ready = createBrisel();

// A text in the module's memory, or 0 for an empty one; freed by the caller.
function text(M, s) {
    if (!s)
        return 0;
    const size = M.lengthBytesUTF8(s) + 1;
    const p = M._malloc(size);
    M.stringToUTF8(s, p, size);
    return p;
}

// The repairs the library made, where this build of it tells them.
function warnings(M) {
    if (typeof M._brisel_warning_count !== "function")
        return [];
    const list = [];
    const n = M._brisel_warning_count();
    for (let i = 0; i < n; i++)
        list.push(M.UTF8ToString(M._brisel_warning(i)));
    return list;
}

function run(M, input, s) {
    const bytes = new Uint8Array(input);
    const held = [];
    const alloc = (size) => {
        const p = M._malloc(size);
        held.push(p);
        return p;
    };
    try {
        const inPtr = alloc(Math.max(bytes.length, 1));
        M.HEAPU8.set(bytes, inPtr);
        const outPtrs = alloc(8); // the output's address and size
        const counts = alloc(7 * 8);
        const texts = [s.paper, s.margin, s.border, s.pages, s.password].map((t) => {
            const p = text(M, t);
            if (p)
                held.push(p);
            return p;
        });
        const ok = M._web_nup(inPtr, bytes.length, outPtrs, outPtrs + 4, s.pagesPerSheet,
                              s.booklet, s.orientation, s.rightToLeft, ...texts, counts);
        if (!ok)
            return { ok: false, message: M.UTF8ToString(M._brisel_last_error()),
                     warnings: warnings(M) };
        const out = M.HEAPU32[outPtrs >> 2];
        const size = M.HEAPU32[(outPtrs + 4) >> 2];
        const output = M.HEAPU8.slice(out, out + size).buffer;
        M._brisel_free(out);
        const c = M.HEAPF64.subarray(counts >> 3, (counts >> 3) + 7);
        return { ok: true, output, warnings: warnings(M),
                 counts: { pages: c[0], sheets: c[1], columns: c[2], rows: c[3],
                           width: c[4], height: c[5], sides: c[6] } };
    } finally {
        for (const p of held)
            M._free(p);
    }
}

onmessage = async (event) => {
    let M;
    try {
        M = await ready;
    } catch (e) {
        postMessage({ ok: false, message: "the library could not be loaded: " + e, warnings: [] });
        return;
    }
    if (event.data.hello) {
        const version = typeof M._brisel_version === "function"
            ? M.UTF8ToString(M._brisel_version()) : "";
        postMessage({ hello: true, version });
        return;
    }
    let result;
    try {
        result = run(M, event.data.input, event.data.settings);
    } catch (e) {
        // The module stopped (out of memory, say): a fresh page starts it anew.
        result = { ok: false, message: "the library stopped: " + e.message, warnings: [] };
    }
    postMessage(result, result.output ? [result.output] : []);
};
