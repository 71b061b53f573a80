// The page in a real browser: the built site served from 127.0.0.1 and used
// as a person would, in Debian's chromium headless. Each case loads the page
// afresh and goes through its steps; each step's output is checked with qpdf.
// Usage: node site_test.mjs SITE_DIR CHROMIUM SAMPLE_PDF QPDF
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, openPage, runForm, serve } from "./browser.mjs";

const [site, chromium, sample, qpdf] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-web-test-"));
const inWork = (name) => path.join(work, name);

// The inputs made at test time: an encrypted copy of the sample, and the
// sample cut off after its page tree's root, so that its pages are lost.
const encrypted = inWork("locked.pdf");
execFileSync(qpdf, ["--encrypt", "user", "owner", "256", "--", sample, encrypted]);
const damaged = inWork("damaged.pdf");
const bytes = fs.readFileSync(sample);
const rootEnd = bytes.indexOf("endobj", bytes.indexOf("2 0 obj"));
fs.writeFileSync(damaged, bytes.subarray(0, rootEnd + "endobj".length));

// A one-page document with an object stream whose filter the library does
// not decode: the call succeeds and warns that the stream was left out.
function pdfWithAWarning() {
    const objects = ["<< /Type /Catalog /Pages 2 0 R >>",
                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                     "<< /Type /ObjStm /N 1 /First 4 /Filter /JBIG2Decode /Length 12 >>\n" +
                         "stream\n9 0 (unread)\nendstream"];
    let text = "%PDF-1.7\n";
    const offsets = objects.map((body, i) => {
        const at = text.length;
        text += `${i + 1} 0 obj\n${body}\nendobj\n`;
        return at;
    });
    const xref = text.length;
    text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
    for (const at of offsets)
        text += `${String(at).padStart(10, "0")} 00000 n \n`;
    text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
    return text;
}
const warned = inWork("warned.pdf");
fs.writeFileSync(warned, pdfWithAWarning());
// A module built without the library's warnings shows none.
const moduleWarns = fs.readFileSync(path.join(site, "brisel.js"), "latin1")
    .includes("_brisel_warning_count");

const sampleOut = { name: "sample-nup.pdf", pages: 2 };
const cases = [
    { name: "4-up of a small PDF on A4",
      steps: [{ file: sample, select: { layout: "4", paper: "A4" },
                status: "6 pages -> 2 sheets (4-up, A4)", output: sampleOut }] },
    { name: "a booklet of a dropped file, right to left with frames",
      steps: [{ drop: sample, select: { layout: "booklet", paper: "Letter", order: "1" },
                check: ["frames"], status: "6 pages -> 2 sheets, 4 sides (booklet, Letter)",
                output: { name: "sample-nup.pdf", pages: 4 } }] },
    { name: "2-up of a page selection with a margin, on the first page's paper",
      steps: [{ file: sample, select: { layout: "2" }, type: { pages: "z-3", margin: "10mm" },
                status: /^4 pages -> 2 sheets \(2-up, [\d.]+ x [\d.]+ pt\)$/,
                output: sampleOut }] },
    { name: "an encrypted file: without, with a wrong and with its password",
      steps: [{ file: encrypted, status: "encrypted PDF: a password is needed to open the input",
                password: true },
              { type: { password: "wrong" },
                status: "encrypted PDF: the password does not open the input", password: true },
              { type: { password: "user" }, status: "6 pages -> 2 sheets (4-up, A4)",
                select: { paper: "A4" }, password: true,
                output: { name: "locked-nup.pdf", pages: 2 } }] },
    { name: "a damaged file",
      steps: [{ file: damaged, status: "could not resolve the page tree (obj 2 is not a /Pages or /Page object, " +
                      "or tree is broken)" }] },
    { name: "a file the library repairs: its warning shown", skip: !moduleWarns &&
          "the module does not export the library's warnings",
      steps: [{ file: warned, status: "1 page -> 1 sheet (4-up, 200 x 200 pt)",
                warnings: ["object stream 4 left out: its filters are not supported"],
                output: { name: "warned-nup.pdf", pages: 1 } }] },
    { name: "a page selection beyond the document",
      steps: [{ file: sample, type: { pages: "7-9" },
                status: "pages: page 7 does not exist (the document has 6 pages)" }] },
];

const failures = [];
function check(what, ok, detail) {
    if (!ok)
        failures.push(`${what}${detail ? `: ${detail}` : ""}`);
    return ok;
}
const matches = (expected, text) =>
    expected instanceof RegExp ? expected.test(text) : expected === text;

const { server, served, base } = await serve(path.resolve(site));
const browser = await launch(chromium);
let passed = 0;
let skipped = 0;
try {
    for (const c of cases) {
        if (c.skip) {
            console.log(`skipped - ${c.name}: ${c.skip}`);
            skipped++;
            continue;
        }
        const before = failures.length;
        const downloads = fs.mkdtempSync(inWork("downloads-"));
        const opened = await openPage(browser, base, downloads);
        // Every control is named for a screen reader.
        const unnamed = await opened.page.$$eval("input, select",
            (controls) => controls.filter((e) => e.labels.length === 0).map((e) => e.id));
        check(`${c.name}: every control has a label`, unnamed.length === 0, unnamed.join(", "));
        for (const [i, step] of c.steps.entries()) {
            const what = `${c.name}, step ${i + 1}`;
            for (const id of step.check || [])
                await opened.page.click(`#${id}`);
            const shown = await runForm(opened, step, downloads);
            check(`${what}: status`, matches(step.status, shown.status), JSON.stringify(shown.status));
            check(`${what}: warnings`, JSON.stringify(shown.warnings) === JSON.stringify(step.warnings || []),
                  JSON.stringify(shown.warnings));
            check(`${what}: the button disabled while working, then enabled`,
                  JSON.stringify(shown.runStates) === "[true,false]", JSON.stringify(shown.runStates));
            check(`${what}: the password field shown when needed`, shown.passwordShown === !!step.password);
            check(`${what}: no Content-Security-Policy violation`, shown.violations.length === 0,
                  shown.violations.join("; "));
            if (!step.output) {
                check(`${what}: no download offered`, !shown.downloadShown);
                continue;
            }
            if (!check(`${what}: a download offered at a blob: URL`,
                       shown.downloadShown && shown.href.startsWith("blob:"), shown.href))
                continue;
            const d = shown.download;
            check(`${what}: the download's name`, d.name === step.output.name, d.name);
            if (!check(`${what}: the download completed`, d.state === "completed", d.state))
                continue;
            try {
                execFileSync(qpdf, ["--check", d.file], { stdio: "pipe" });
            } catch (e) {
                check(`${what}: qpdf --check`, false, String(e.stdout) + String(e.stderr));
            }
            const pages = Number(execFileSync(qpdf, ["--show-npages", d.file]).toString());
            check(`${what}: sheets`, pages === step.output.pages, `${pages}`);
        }
        check(`${c.name}: no request left 127.0.0.1`, opened.outside.length === 0,
              opened.outside.join(", "));
        // The browser saw every request the server answered, the worker's
        // and the module's included, so the check above missed none.
        const unseen = served.filter((p) => !opened.seen.includes(p === "/" ? "/" : p));
        check(`${c.name}: every request seen by the watch`, unseen.length === 0, unseen.join(", "));
        served.length = 0;
        await opened.page.close();
        if (failures.length === before)
            passed++;
        console.log(`${failures.length === before ? "ok" : "not ok"} - ${c.name}`);
    }
    // The form with the keyboard alone (the file once chosen): Tab goes
    // through the controls in their order, an arrow key chooses in a list,
    // and Enter runs.
    {
        const name = "the form with the keyboard alone";
        const before = failures.length;
        const { page } = await openPage(browser, base, fs.mkdtempSync(inWork("downloads-")));
        const order = [];
        for (let i = 0; i < 9; i++) {
            await page.keyboard.press("Tab");
            order.push(await page.evaluate(() => document.activeElement.id));
        }
        const expected = ["input", "layout", "paper", "orientation", "order", "margin", "pages",
                          "frames", "run"];
        check(`${name}: the order of Tab`, order.join() === expected.join(), order.join(", "));
        await (await page.$("#input")).uploadFile(sample);
        await page.focus("#layout");
        await page.keyboard.press("ArrowDown");
        await page.focus("#run");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => !document.getElementById("download").hidden,
                                   { timeout: 30000 }).catch(() => {});
        const status = await page.$eval("#status", (e) => e.textContent);
        check(`${name}: status`, /^6 pages -> 1 sheet \(6-up, /.test(status), JSON.stringify(status));
        await page.close();
        if (failures.length === before)
            passed++;
        console.log(`${failures.length === before ? "ok" : "not ok"} - ${name}`);
    }
} finally {
    await browser.close();
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
}
for (const f of failures)
    console.log(`  failed: ${f}`);
console.log(`${passed} passed, ${cases.length + 1 - passed - skipped} failed, ${skipped} skipped`);
process.exit(failures.length === 0 ? 0 : 1);
