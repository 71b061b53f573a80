// SPDX-License-Identifier: Apache-2.0
// What the browser test and the timing of the page share: the site served
// from 127.0.0.1, Debian's chromium started headless on a fresh profile, and
// one run of the page's form, with what it showed and what it downloaded.
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const types = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".wasm": "application/wasm",
};

// Serves the files of dir, and nothing else, on a free port of 127.0.0.1;
// served lists the paths asked for.
export async function serve(dir) {
    const served = [];
    const server = http.createServer((req, res) => {
        const name = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
        served.push(name);
        const file = path.join(dir, name === "/" ? "index.html" : name);
        if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
            res.writeHead(404).end();
            return;
        }
        res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
        fs.createReadStream(file).pipe(res);
    });
    server.listen(0, "127.0.0.1");
    await once(server, "listening");
    return { server, served, base: `http://127.0.0.1:${server.address().port}/` };
}

// Chromium as the machine's closed network needs it: nothing in the
// background, no QUIC, a new profile; any host but 127.0.0.1 unknown to it,
// so that nothing can leave even if the page asked. As root it runs only
// without its sandbox.
export async function launch(executablePath) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-web-profile-"));
    const args = ["--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"];
    if (process.getuid?.() === 0)
        args.push("--no-sandbox");
    const browser = await puppeteer.launch({ executablePath, headless: true, userDataDir: profile, args });
    const close = browser.close.bind(browser);
    browser.close = async () => {
        await close();
        fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10 });
    };
    return browser;
}

// A page of the site on which every request is watched: each is kept in
// seen, and one for anywhere but 127.0.0.1 also in outside. (Requests are
// watched, not intercepted: interception stalls the worker's requests at
// times.) CSP violations are kept in the page's window.violations.
export async function openPage(browser, base, downloads) {
    const page = await browser.newPage();
    const seen = [];
    const outside = [];
    page.on("request", (request) => {
        const url = new URL(request.url());
        if (url.protocol === "blob:" || url.protocol === "data:")
            return;
        seen.push(url.pathname);
        if (url.hostname !== "127.0.0.1")
            outside.push(request.url());
    });
    await page.evaluateOnNewDocument(() => {
        window.violations = [];
        document.addEventListener("securitypolicyviolation",
            (e) => window.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    const session = await page.createCDPSession();
    await session.send("Browser.setDownloadBehavior",
                       { behavior: "allowAndName", downloadPath: downloads, eventsEnabled: true });
    await page.goto(base, { waitUntil: "load" });
    return { page, session, seen, outside };
}

// Fills the form (file, or drop: a file dropped onto the page; the
// selects and fields by id), presses the button and waits for the result.
// Returns the status, the warnings, whether the button was disabled while
// the library worked, the password field's visibility, the time taken and
// the downloaded file (or null).
export async function runForm({ page, session }, step, downloads) {
    if (step.file)
        await (await page.$("#input")).uploadFile(step.file);
    if (step.drop) {
        const bytes = fs.readFileSync(step.drop).toString("base64");
        await page.evaluate((name, data) => {
            const file = new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name,
                                  { type: "application/pdf" });
            const transfer = new DataTransfer();
            transfer.items.add(file);
            document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true,
                                                               cancelable: true }));
        }, path.basename(step.drop), bytes);
    }
    for (const [id, value] of Object.entries(step.select || {}))
        await page.select(`#${id}`, value);
    for (const [id, value] of Object.entries(step.type || {})) {
        await page.$eval(`#${id}`, (e) => { e.value = ""; });
        await page.type(`#${id}`, value);
    }
    await page.evaluate(() => {
        const run = document.getElementById("run");
        window.runStates = [];
        window.runObserver?.disconnect();
        window.runObserver = new MutationObserver(() => window.runStates.push(run.disabled));
        window.runObserver.observe(run, { attributes: true, attributeFilter: ["disabled"] });
    });
    const started = Date.now();
    await page.click("#run");
    await page.waitForFunction(() => window.runStates.length >= 2 &&
                               !document.getElementById("run").disabled, { timeout: 120000 });
    const seconds = (Date.now() - started) / 1000;
    const shown = await page.evaluate(() => ({
        status: document.getElementById("status").textContent,
        warnings: [...document.querySelectorAll("#warnings li")].map((li) => li.textContent),
        runStates: window.runStates,
        passwordShown: !document.getElementById("password-field").hidden,
        downloadShown: !document.getElementById("download").hidden,
        href: document.getElementById("download").getAttribute("href") || "",
        violations: window.violations,
    }));
    shown.seconds = seconds;
    shown.download = null;
    if (shown.downloadShown) {
        const begun = new Promise((resolve) => session.once("Browser.downloadWillBegin", resolve));
        const done = new Promise((resolve) => {
            const listener = (e) => {
                if (e.state !== "inProgress") {
                    session.off("Browser.downloadProgress", listener);
                    resolve(e);
                }
            };
            session.on("Browser.downloadProgress", listener);
        });
        await page.click("#download");
        const begin = await begun;
        const end = await done;
        shown.download = { name: begin.suggestedFilename, state: end.state,
                           file: path.join(downloads, begin.guid) };
    }
    return shown;
}
