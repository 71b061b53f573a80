// The page: reads the chosen PDF, hands it with the form's settings to the
// worker that runs the library, and offers the result for download.
"use strict";

const $ = (id) => document.getElementById(id);
const form = $("form");
const input = $("input");
const run = $("run");
const status = $("status");
const warningList = $("warnings");
const download = $("download");
const passwordField = $("password-field");
const password = $("password");

let file = null;
let resultUrl = null;
const worker = new Worker("worker.js");

function plural(count, word) {
    return `${count} ${word}${count === 1 ? "" : "s"}`;
}

// A length in points for people: at most two decimals, no trailing zeros.
function points(x) {
    return String(Number(x.toFixed(2)));
}

function clearResult() {
    if (resultUrl)
        URL.revokeObjectURL(resultUrl);
    resultUrl = null;
    download.hidden = true;
    download.removeAttribute("href");
    warningList.hidden = true;
    warningList.replaceChildren();
}

function showWarnings(list) {
    for (const w of list) {
        const item = document.createElement("li");
        item.textContent = w;
        warningList.append(item);
    }
    warningList.hidden = list.length === 0;
}

function choose(f) {
    file = f || null;
    clearResult();
    status.textContent = file ? `${file.name}: ready` : "";
    status.classList.remove("failed");
    passwordField.hidden = true;
    password.value = "";
}

function settings() {
    const layout = $("layout").value;
    const booklet = layout === "booklet";
    const value = (id) => $(id).value.trim();
    return {
        pagesPerSheet: booklet ? 0 : Number(layout),
        booklet: booklet ? 1 : 0,
        orientation: Number($("orientation").value),
        rightToLeft: Number($("order").value),
        paper: $("paper").value,
        margin: value("margin"),
        border: $("frames").checked ? "0.5" : "",
        pages: value("pages"),
        password: passwordField.hidden ? "" : password.value,
    };
}

// What was done, in the program's words: "7 pages -> 2 sheets (4-up, A4)",
// with the sides where they differ from the sheets: "6 pages -> 2 sheets, 4
// sides (booklet, A4)".
function summary(counts, s) {
    const grid = s.booklet ? "booklet" : `${counts.columns * counts.rows}-up`;
    const paper = s.paper || `${points(counts.width)} x ${points(counts.height)} pt`;
    const sides = counts.sides !== counts.sheets ? `, ${plural(counts.sides, "side")}` : "";
    return `${plural(counts.pages, "page")} -> ${plural(counts.sheets, "sheet")}${sides} (${grid}, ${paper})`;
}

let pending = null;

worker.onmessage = (event) => {
    const r = event.data;
    if (r.hello) {
        if (r.version)
            $("version").textContent = `brisel ${r.version}`;
        return;
    }
    const s = pending;
    pending = null;
    run.disabled = false;
    form.removeAttribute("aria-busy");
    clearResult();
    if (r.ok) {
        status.classList.remove("failed");
        status.textContent = summary(r.counts, s);
        const name = file.name.replace(/\.pdf$/i, "") + "-nup.pdf";
        resultUrl = URL.createObjectURL(new Blob([r.output], { type: "application/pdf" }));
        download.href = resultUrl;
        download.download = name;
        download.textContent = `Download ${name} (${Math.ceil(r.output.byteLength / 1024)} kB)`;
        download.hidden = false;
    } else {
        status.classList.add("failed");
        status.textContent = r.message;
        if (/^encrypted PDF: (a password is needed|the password does not open)/.test(r.message)) {
            passwordField.hidden = false;
            password.focus();
        }
    }
    showWarnings(r.warnings);
};

worker.onerror = (event) => {
    pending = null;
    run.disabled = false;
    form.removeAttribute("aria-busy");
    status.classList.add("failed");
    status.textContent = `the library could not be loaded: ${event.message}`;
};

input.addEventListener("change", () => choose(input.files[0]));

form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (pending)
        return;
    if (!file) {
        status.classList.add("failed");
        status.textContent = "Choose a PDF document first.";
        input.focus();
        return;
    }
    pending = settings();
    run.disabled = true;
    form.setAttribute("aria-busy", "true");
    clearResult();
    status.classList.remove("failed");
    status.textContent = `Placing the pages of ${file.name}…`;
    let bytes;
    try {
        bytes = await file.arrayBuffer();
    } catch (e) {
        pending = null;
        run.disabled = false;
        form.removeAttribute("aria-busy");
        status.classList.add("failed");
        status.textContent = `cannot read ${file.name}: ${e.message}`;
        return;
    }
    worker.postMessage({ input: bytes, settings: pending }, [bytes]);
});

// A file dropped anywhere on the page is the one chosen.
document.addEventListener("dragover", (event) => {
    event.preventDefault();
    document.body.classList.add("dragging");
});
document.addEventListener("dragleave", (event) => {
    if (!event.relatedTarget)
        document.body.classList.remove("dragging");
});
document.addEventListener("drop", (event) => {
    event.preventDefault();
    document.body.classList.remove("dragging");
    const files = event.dataTransfer.files;
    if (files.length === 0)
        return;
    input.files = files;
    choose(files[0]);
});

worker.postMessage({ hello: true });
