// SPDX-License-Identifier: MIT
// kel900-panel in a real browser: Debian's chromium, headless, driven by puppeteer-core, against
// the panel on its built-in simulator. The panel's --trace output tells which lines reached the
// simulated controller.
//
// Then a second panel on a separate kel900-sim, whose cable the test pulls and plugs back in through
// the simulator's control FIFO, and which gets Ctrl-C with commands still queued.
//
// Usage: node panel_test.mjs PANEL_PROGRAM SCREENSHOT.png SIM_PROGRAM
// Exits 77 (skipped) when chromium or the npm packages are missing (1 when CI is set), 0 when every
// check passed.
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, rmSync, existsSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import http from "node:http";

// In CI a missing browser is a broken set-up, not a reason to skip.
const SKIP = process.env.CI ? 1 : 77;
const [panelProgram, screenshotPath, simProgram] = process.argv.slice(2);
if (!panelProgram || !simProgram) {
  console.error("usage: node panel_test.mjs PANEL_PROGRAM SCREENSHOT.png SIM_PROGRAM");
  process.exit(2);
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch { /* not this one */ }
  }
  return null;
}

const here = dirname(fileURLToPath(import.meta.url));
let puppeteer;
try {
  puppeteer = createRequire(join(here, "../../tools/panel/package.json"))("puppeteer-core");
} catch {
  console.log("SKIP: puppeteer-core is not installed (scripts/setup.sh runs npm ci in tools/panel)");
  process.exit(SKIP);
}
const chromium = findChromium();
if (!chromium) {
  console.log("SKIP: no chromium on PATH (scripts/setup.sh installs Debian's chromium)");
  process.exit(SKIP);
}

let passed = 0;
let failed = 0;
function check(what, ok, detail = "") {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? "ok  " : "FAIL"} ${what}${!ok && detail ? ` (${detail})` : ""}`);
}

// Resolves once `predicate` returns something truthy, polling every 50 ms; rejects after `ms`.
async function until(predicate, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// ---- the panel ------------------------------------------------------------------------------

const panel = spawn(panelProgram, ["--sim", "--trace", "--http-port", "0"], { stdio: ["ignore", "pipe", "pipe"] });
const simLines = [];  // every line the simulated controller received
let stderrRest = "";
panel.stderr.setEncoding("utf8");
panel.stderr.on("data", (chunk) => {
  const lines = (stderrRest + chunk).split("\n");
  stderrRest = lines.pop();
  for (const line of lines) {
    const m = /^ {2}sim <- "(.*)"$/.exec(line);
    if (m) simLines.push(m[1]);
    else if (line) console.log(`panel: ${line}`);
  }
});
const [url, token] = await new Promise((resolve, reject) => {
  let out = "";
  panel.stdout.setEncoding("utf8");
  panel.stdout.on("data", (chunk) => {
    out += chunk;
    const address = /open (http:\/\/\S+)/.exec(out);
    const scripts = /scripts send the token (\S+)/.exec(out);
    if (address && scripts) resolve([address[1], scripts[1]]);
  });
  panel.on("exit", (code) => reject(new Error(`kel900-panel exited (${code}) before it was ready:\n${out}`)));
});
const base = new URL(url);

// A raw request, so that Host and Origin are exactly what the test says.
function request(path, { method = "GET", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const r = http.request({ host: base.hostname, port: base.port, path, method, headers }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (c) => { text += c; });
      res.on("end", () => resolve({ status: res.statusCode, text }));
    });
    r.on("error", reject);
    if (body) r.write(body);
    r.end();
  });
}

const profile = mkdtempSync(join(tmpdir(), "kel900-panel-chromium-"));
const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
              "--disable-sync", "--disable-quic", `--user-data-dir=${profile}`];
if (process.getuid?.() === 0) args.push("--no-sandbox");  // chromium refuses to run as root with its sandbox
let browser;

try {
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, defaultViewport: { width: 1280, height: 1000 } });
  const page = await browser.newPage();
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));

  // The entry address: its one-time token leaves the address and the history before anything else
  // loads, and is traded for the token, which this tab keeps. No cookie is set.
  await page.goto(url, { waitUntil: "load" });
  check("the entry token leaves the address bar", page.url() === `${base.origin}/`, page.url());
  await page.waitForFunction(() => sessionStorage.getItem("kel900-token") !== null, { timeout: 5000 }).catch(() => {});
  const kept = await page.evaluate(() => ({ token: sessionStorage.getItem("kel900-token"), history: history.length, cookie: document.cookie }));
  check("the page keeps the token, no cookie, one history entry", kept.token === token && kept.cookie === "" && kept.history <= 2,
        JSON.stringify(kept));
  await page.waitForFunction(() => window.kelPanel?.state !== null, { timeout: 15000 });
  check("the page shows the simulator", (await page.$eval("#conn-port", (e) => e.textContent)) === "built-in simulator");
  await page.waitForFunction(() => document.querySelector("#stream-state").dataset.link === "live", { timeout: 5000 });
  check("the badge says live", true);
  await page.waitForFunction(() => window.kelPanel.samplesReceived > 5, { timeout: 10000 });
  check("the plot streams before Start is pressed", true);

  // Analog: live plot.
  await page.$eval("#analog-interval", (e) => { e.value = "10"; });
  await page.click("#analog-start");
  await page.waitForFunction(() => window.kelPanel.samplesReceived > 30 && window.kelPanel.plot.data[0].length > 30,
                             { timeout: 15000 });
  const plotted = await page.evaluate(() => ({ series: window.kelPanel.plot.series.length, points: window.kelPanel.plot.data[0].length }));
  check("the analog plot receives points", plotted.points > 30 && plotted.series === 4, JSON.stringify(plotted));
  await until(async () => Number(await page.$eval("#analog-rate", (e) => e.textContent)) > 0, 5000, "the achieved rate");
  check("the achieved rate is shown", true);

  // Port A: bit 2 becomes an output, then its level is clicked.
  await page.click("#porta-dir-2");
  await until(() => simLines.includes("PCA4"), 5000, "PCA4");
  await page.waitForFunction(() => !document.querySelector("#porta-level-2").disabled, { timeout: 5000 });
  await page.click("#porta-level-2");
  await until(() => simLines.includes("PWA4"), 5000, "PWA4");
  check("clicking output bit 2 sends PWA4", simLines.includes("PWA4"));
  await page.waitForFunction(() => document.querySelector("#porta-level-2").textContent === "1", { timeout: 5000 });
  check("the output bit shows its new level", true);

  // Motor 0: a move of 150 steps at 400 steps/s; the progress bar ends with it.
  await page.click("#motors-init");
  await page.waitForFunction(() => window.kelPanel.state.motorsInitialized, { timeout: 10000 });
  await page.click("#motor-0 .trigger");
  await page.waitForFunction(() => window.kelPanel.state.motors[0].trigger, { timeout: 10000 });
  await page.$eval("#motor-0 .speed", (e) => { e.value = "400"; });
  await page.click("#motor-0 .speed-form button[type=submit]");
  await page.waitForFunction(() => window.kelPanel.state.motors[0].speed === 400, { timeout: 10000 });
  await page.$eval("#motor-0 .steps", (e) => { e.value = "150"; });
  await page.click("#motor-0 .steps-form button[type=submit]");
  await page.waitForFunction(() => window.kelPanel.state.motors[0].steps === 150, { timeout: 10000 });
  await page.click("#motor-0 .go");
  await page.waitForFunction(() => document.querySelector("#motor-0").dataset.move === "moving", { timeout: 5000 });
  check("a move shows as running", true);
  const during = await page.waitForFunction(() => {
    const text = document.querySelector("#motor-0 .position").textContent;
    return text.includes("→") || document.querySelector("#motor-0").dataset.move === "ended" ? text : false;
  }, { timeout: 5000 }).then((h) => h.jsonValue());
  check("a running move shows where it began and the target the library records", during === "0 → 150", during);
  await page.waitForFunction(() => document.querySelector("#motor-0").dataset.move === "ended", { timeout: 15000 });
  const motor = await page.$eval("#motor-0", (card) => ({
    position: card.querySelector(".position").textContent, progress: card.querySelector(".progress").value,
  }));
  check("the move updates the position and the progress bar ends", motor.position === "150" && motor.progress === 1,
        JSON.stringify(motor));

  // Console: a reply, then an error reply with its code and message.
  await page.type("#console-line", "PRA");
  await page.click("#console-send");
  await page.waitForFunction(() => document.querySelector("#console-reply").textContent.startsWith('KelCommand("PRA") → 1'),
                             { timeout: 5000 });
  check("a console command shows its reply", true);
  check("the console input is cleared after Send", (await page.$eval("#console-line", (e) => e.value)) === "");
  await page.type("#console-line", "XYZ");
  await page.click("#console-send");
  await page.waitForFunction(() => document.querySelector("#console-reply").classList.contains("error"), { timeout: 5000 });
  const errorText = await page.$eval("#console-reply", (e) => e.textContent);
  check("an error reply shows its code and message", errorText.includes("error 1: KEL900-X reports error: Syntax error"), errorText);
  // State events come at most 10 a second: the list follows the reply within a tenth of a second.
  await page.waitForFunction(() => document.querySelector("#transactions tr td:nth-child(2)")?.textContent === 'KelCommand("XYZ")',
                             { timeout: 5000 }).catch(() => {});
  const listed = await page.$$eval("#transactions tr", (rows) => rows.map((r) => r.children[1].textContent));
  check("the transactions list the console's calls", listed[0] === 'KelCommand("XYZ")' && listed[1] === 'KelCommand("PRA")',
        listed.slice(0, 3).join(", "));
  const codes = await page.$$eval("#transactions tr", (rows) => rows.map((r) => r.children[4].textContent));
  check("a success reads ok in the code column", codes[1] === "ok", codes.slice(0, 3).join(", "));

  // Stop all: every motor is aborted (all paused, each trigger enabled in turn for its abort).
  await page.click("#motors-stop-all");
  await page.waitForFunction(() => window.kelPanel.state.transactions.some((t) => t.call === "stop all"), { timeout: 15000 });
  const stopAll = await page.evaluate(() => window.kelPanel.state.transactions.find((t) => t.call === "stop all"));
  check("Stop all aborts every motor", stopAll.ok && stopAll.message === "motors 0, 1, 2, 3 stopped", JSON.stringify(stopAll));

  // The bench view at 1400x1000: the cards show what was set, Stop says what it did, Port A's
  // cells stay inside their card, and the header (with the badge) stays in sight when scrolled.
  await page.setViewport({ width: 1400, height: 1000 });
  const apiPost = (path, body) => page.evaluate(async (path, body) => {
    const r = await fetch(path, { method: "POST", headers: { "Content-Type": "application/json", "X-Kel900-Token": sessionStorage.getItem("kel900-token") }, body: JSON.stringify(body) });
    return r.json();
  }, path, body);
  await apiPost("/api/motors/2/speed", { speed: 321, divisor: 2, factor: 3 });
  await apiPost("/api/motors/2/steps", { steps: 4321 });
  await page.waitForFunction(() => document.querySelector("#motor-2 .steps").value === "4321", { timeout: 5000 }).catch(() => {});
  const shown = await page.evaluate(() => ["speed", "divisor", "factor", "steps"].map((f) => document.querySelector(`#motor-2 .${f}`).value));
  check("a motor card shows the speed and steps set", JSON.stringify(shown) === JSON.stringify(["321", "2", "3", "4321"]), JSON.stringify(shown));
  await apiPost("/api/motors/trigger", { enables: [0, 1, 3] });
  await page.click("#motor-2 [data-action=stop]");
  await page.waitForFunction(() => window.kelPanel.state.transactions[0]?.call === "MotorStop(2)", { timeout: 10000 }).catch(() => {});
  const stopped = await page.evaluate(() => window.kelPanel.state.transactions[0]);
  check("Stop on a card with its trigger disabled stops it and says how", stopped?.ok && /trigger was enabled first/.test(stopped.message),
        JSON.stringify(stopped));
  const edges = await page.evaluate(() => {
    const card = document.querySelector("#porta").getBoundingClientRect();
    const cells = [...document.querySelectorAll("#porta-bits .bit")].map((b) => b.getBoundingClientRect().right);
    return { card: card.right, last: Math.max(...cells) };
  });
  check("port A's cells stay inside their card", edges.last <= edges.card, JSON.stringify(edges));
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  const headerTop = await page.evaluate(() => document.querySelector("header").getBoundingClientRect().top);
  check("the header stays in sight when the page is scrolled", headerTop === 0, String(headerTop));
  await page.setViewport({ width: 390, height: 844 });
  // Measured once the page has been laid out at the new width: on a loaded machine the first
  // reading can still be the wide layout's.
  await page.waitForFunction(() => window.innerWidth === 390);
  const phoneWidth = await page.evaluate(
    () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(document.documentElement.scrollWidth)))));
  check("the page fits a 390 px screen", phoneWidth <= 390, String(phoneWidth));
  await page.setViewport({ width: 1280, height: 1000 });
  await page.evaluate(() => window.scrollTo(0, 0));

  if (screenshotPath) {
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: screenshotPath, fullPage: true });
    console.log(`screenshot: ${screenshotPath}`);
  }
  check("the page raised no script errors", pageErrors.length === 0, pageErrors.join("; "));

  // The same address in a second tab: spent, so that tab says it needs the token.
  const second = await browser.newPage();
  await second.goto(url, { waitUntil: "load" });
  await second.waitForFunction(() => !document.querySelector("#notice").hidden, { timeout: 5000 }).catch(() => {});
  const secondNotice = await second.$eval("#notice", (e) => (e.hidden ? "" : e.textContent));
  check("a second tab with the spent address says it needs the token", secondNotice.includes("needs the panel's token"), secondNotice);
  await second.close();

  // Refusals. The cookie is the browser's; these requests come without it or from elsewhere.
  const host = base.host;
  const noToken = await request("/api/state", { headers: { Host: host } });
  check("a request without the token is refused", noToken.status === 401, String(noToken.status));
  const before = simLines.length;
  const foreign = await request("/api/command", {
    method: "POST",
    headers: { Host: host, Origin: "http://evil.example", Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ line: "PWA255" }),
  });
  check("a request with a foreign Origin is refused", foreign.status === 403, String(foreign.status));
  const rebound = await request("/api/state", { headers: { Host: `evil.example:${base.port}`, Authorization: `Bearer ${token}` } });
  check("a request with a bad Host is refused", rebound.status === 403, String(rebound.status));
  check("refused requests reached nothing", !simLines.slice(before).includes("PWA255"));

  // A new entry address (the old one is spent), opened from a link on another page (a cross-site
  // navigation), works too.
  const renewed = await request("/api/entry", {
    method: "POST", headers: { Host: host, Authorization: `Bearer ${token}`, "Content-Type": "application/json" }, body: "{}",
  });
  const freshUrl = JSON.parse(renewed.text).url;
  const linking = await browser.newPage();
  await linking.setContent(`<a id="panel-link" href="${freshUrl}">the panel</a>`);
  await Promise.all([linking.waitForNavigation(), linking.click("#panel-link")]);
  await linking.waitForFunction(() => document.querySelector("#stream-state")?.dataset.link === "live", { timeout: 10000 })
    .then(() => check("the address opened from another page's link reaches the live panel", true))
    .catch(() => check("the address opened from another page's link reaches the live panel", false));
  await linking.close();

  // And from the browser itself: another origin (localhost instead of 127.0.0.1) has no token.
  const other = await browser.newPage();
  const otherResponse = await other.goto(`http://localhost:${base.port}/api/state`);
  check("a page on another origin is refused", otherResponse.status() === 401, String(otherResponse.status()));

  await pulledCableAndCtrlC(browser);
} catch (e) {
  check("the browser run", false, e.stack || String(e));
} finally {
  if (browser) await browser.close().catch(() => {});
  rmSync(profile, { recursive: true, force: true });
  const exited = new Promise((r) => panel.once("exit", r));
  panel.kill("SIGTERM");
  await exited;
}

// A panel on kel900-sim over a link path: the cable is pulled and plugged back in, and the page shows
// each state and recovers by itself; then Ctrl-C with commands queued behind a silent controller.
async function pulledCableAndCtrlC(browser) {
  const dir = mkdtempSync(join(tmpdir(), "kel900-panel-cable-"));
  const link = join(dir, "device"), control = join(dir, "control");
  const sim = spawn(simProgram, ["--link", link, "--control", control, "--log"], { stdio: ["ignore", "pipe", "inherit"] });
  const simLog = [];
  let rest = "";
  sim.stdout.setEncoding("utf8");
  sim.stdout.on("data", (chunk) => {
    const lines = (rest + chunk).split("\n");
    rest = lines.pop();
    for (const line of lines) {
      const m = /^\d+ "(.*)"$/.exec(line);
      if (m) simLog.push(m[1]);
    }
  });
  let second;
  try {
    await until(() => existsSync(link) && existsSync(control), 5000, "the simulator's link");
    second = spawn(panelProgram, ["--port", link, "--http-port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
    const secondUrl = await new Promise((resolve, reject) => {
      let out = "";
      second.stdout.setEncoding("utf8");
      second.stdout.on("data", (chunk) => {
        out += chunk;
        const m = /open (http:\/\/\S+)/.exec(out);
        if (m) resolve(m[1]);
      });
      second.on("exit", (code) => reject(new Error(`the second panel exited (${code}):\n${out}`)));
    });
    const page = await browser.newPage();
    await page.goto(secondUrl, { waitUntil: "load" });
    await page.waitForFunction(() => document.querySelector("#stream-state")?.dataset.link === "live", { timeout: 10000 });
    // Every state the badge shows, in order.
    await page.evaluate(() => {
      window.badgeSeen = [];
      const badge = document.querySelector("#stream-state");
      new MutationObserver(() => {
        const link = badge.dataset.link;
        if (window.badgeSeen.at(-1) !== link) window.badgeSeen.push(link);
      }).observe(badge, { attributes: true, childList: true, subtree: true });
    });
    await page.waitForFunction(() => window.kelPanel.samplesReceived > 5, { timeout: 10000 });
    check("the second panel streams from kel900-sim", true);

    writeFileSync(control, "hangup\n");
    await page.waitForFunction(() => window.badgeSeen.includes("disconnected"), { timeout: 20000 });
    writeFileSync(control, "reconnect\n");
    await page.waitForFunction(() => window.badgeSeen.at(-1) === "live", { timeout: 20000 });
    const seen = await page.evaluate(() => window.badgeSeen);
    check("the badge shows the cable pulled and the recovery", seen.includes("disconnected") && seen.at(-1) === "live",
          seen.join(" > "));
    console.log(`badge after the cable was pulled: ${seen.join(" > ")}`);
    const before = await page.evaluate(() => window.kelPanel.samplesReceived);
    await page.waitForFunction((n) => window.kelPanel.samplesReceived > n + 5, { timeout: 10000 }, before);
    check("samples flow again without a restart", true);
    await page.waitForFunction(() => Number(document.querySelector("#analog-rate").textContent) > 0, { timeout: 5000 })
      .catch(() => {});
    const rate = Number(await page.$eval("#analog-rate", (e) => e.textContent));
    check("the rate is shown again", rate > 0, String(rate));

    // Ctrl-C with ten commands queued behind a controller that says nothing. Sampling stops first,
    // so that no poll finds the silence (and reopens the port) before the commands are queued.
    await page.click("#analog-stop");
    await page.waitForFunction(() => !window.kelPanel.state.analog.running, { timeout: 5000 });
    writeFileSync(control, "silent on\n");
    await page.evaluate(() => {
      for (let i = 1; i <= 10; i++) {
        fetch("/api/command", { method: "POST", headers: { "Content-Type": "application/json", "X-Kel900-Token": sessionStorage.getItem("kel900-token") },
                                body: JSON.stringify({ line: `PWA${i}` }) }).catch(() => {});
      }
    });
    // The browser sends five at a time (six connections a host, one is the stream): one under way
    // in the panel, four queued behind it, five still in the browser.
    const first = await until(() => simLog.find((l) => /^PWA\d+$/.test(l)), 15000, "the first command");
    await new Promise((r) => setTimeout(r, 300));
    const exited = new Promise((resolve) => second.once("exit", resolve));
    const start = Date.now();
    second.kill("SIGINT");
    await exited;
    const took = Date.now() - start;
    second = null;
    await new Promise((r) => setTimeout(r, 300));
    const later = simLog.filter((l) => /^PWA\d+$/.test(l) && l !== first);
    check("queued commands are dropped at Ctrl-C", later.length === 0, later.join(", "));
    // Generous: the call under way ends at its own time-out (about 1.4 s) before the port closes.
    check("Ctrl-C ends the panel within a few seconds", took < 5000, `${took} ms`);
    console.log(`Ctrl-C with a silent controller and commands queued: exited after ${took} ms`);
    await page.close();
  } finally {
    if (second) second.kill("SIGTERM");
    sim.kill("SIGTERM");
    await new Promise((r) => sim.once("exit", r));
    rmSync(dir, { recursive: true, force: true });
  }
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
