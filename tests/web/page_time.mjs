// SPDX-License-Identifier: Apache-2.0
// How long the page takes to place a document's pages 4 up on A4, from the
// press of the button to the status, in a fresh page each time (the first
// run includes starting the module); with --screenshot, a picture of the
// page after the first run.
// Usage: node page_time.mjs SITE_DIR CHROMIUM PDF [RUNS] [--screenshot PNG]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, openPage, runForm, serve } from "./browser.mjs";

const args = process.argv.slice(2);
const shot = args.indexOf("--screenshot");
const picture = shot >= 0 ? args.splice(shot, 2)[1] : null;
const [site, chromium, pdf, runs = "3"] = args;

const downloads = fs.mkdtempSync(path.join(os.tmpdir(), "brisel-web-time-"));
const { server, base } = await serve(path.resolve(site));
const browser = await launch(chromium);
try {
    for (let i = 0; i < Number(runs); i++) {
        const opened = await openPage(browser, base, downloads);
        await opened.page.setViewport({ width: 760, height: 700 });
        const shown = await runForm(opened, { file: pdf, select: { layout: "4", paper: "A4" } },
                                    downloads);
        console.log(`${shown.seconds.toFixed(2)} s: ${shown.status}`);
        if (picture && i === 0)
            await opened.page.screenshot({ path: picture, fullPage: true });
        await opened.page.close();
    }
} finally {
    await browser.close();
    server.close();
    fs.rmSync(downloads, { recursive: true, force: true });
}
