// SPDX-License-Identifier: MIT
// kel900-panel's page: renders the state the server streams and sends the user's actions as JSON.
// The token comes from entry.js (traded for the entry token, or kept in this tab) and goes in a
// header with every call.
"use strict";

const MOTORS = 4;
const CHANNELS = 16;
const COLOURS = ["#1f6feb", "#d1242f", "#1a7f37", "#8250df", "#bf8700", "#0a7ea4", "#cf222e", "#6e7781",
                 "#2da44e", "#a475f9", "#e16f24", "#3192aa", "#bf3989", "#57606a", "#116329", "#953800"];

const $ = (id) => document.getElementById(id);
const AUTH = {};  // { "X-Kel900-Token": token } once entry.js has it
const panel = { state: null, samplesReceived: 0, plot: null, series: [], rows: [] };
window.kelPanel = panel;  // for a look from the browser's console (and the browser test)

// ---- requests -------------------------------------------------------------------------------

async function post(path, body = {}) {
  let response;
  try {
    response = await fetch(path, {
      method: "POST", headers: { "Content-Type": "application/json", ...AUTH }, body: JSON.stringify(body),
    });
  } catch (e) {
    showNotice(`the panel did not answer: ${e.message}`);
    return null;
  }
  const reply = await response.json().catch(() => ({ error: `HTTP ${response.status}` }));
  if (!response.ok) {
    showNotice(reply.error || `HTTP ${response.status}`);
    return null;
  }
  hideNotice();
  return reply;
}

async function get(path) {
  try {
    const response = await fetch(path, { headers: AUTH, cache: "no-store" });
    return response.ok ? await response.json() : null;
  } catch (e) {
    return null;
  }
}

function showNotice(text) {
  const n = $("notice");
  n.textContent = text;
  n.hidden = false;
}
function hideNotice() { $("notice").hidden = true; }

function describe(outcome) {
  if (!outcome) return "";
  const head = `${outcome.call} → ${outcome.result}`;
  if (!outcome.ok) return `${head}, error ${outcome.code}: ${outcome.message || "(no message)"}`;
  // A value only for a call that reads one; other calls leave an earlier one in the status.
  const value = outcome.value === null || outcome.value === undefined ? "" : `, value ${outcome.value}`;
  return `${head}, ok${value}${outcome.message ? ` (${outcome.message})` : ""}`;
}

// ---- connection -----------------------------------------------------------------------------

function renderConnection(s) {
  const c = s.connection;
  $("conn-port").textContent = c.simulated ? "built-in simulator" : c.port;
  $("conn-baud").textContent = c.baud;
  const last = c.lastCall;
  $("last-call").textContent = !last ? "none yet"
    : last.ok ? `${last.call}: ok` : `${last.call}: error ${last.code}${last.message ? " " + last.message : ""}`;
  $("last-call").className = last && !last.ok ? "bad" : "";
  const notes = [];
  if (s.backedOff) notes.push("controller not answering: polling paused");
  else if (c.lastPollError && s.now - c.lastPollError.at < 5) notes.push(`poll failed: ${describe(c.lastPollError)}`);
  $("poll-note").textContent = notes.join(" · ");
  renderBadge();
}

// The badge tells the truth about both hops: this page to the panel, the panel to the controller.
function renderBadge() {
  const badge = $("stream-state");
  const link = panel.state ? panel.state.connection.link : "disconnected";
  if (!panel.streamUp) {
    badge.textContent = "panel not reachable";
    badge.className = "badge off";
  } else {
    const again = panel.state && panel.state.connection.reconnecting ? ", reconnecting" : "";
    badge.textContent = link + (link === "live" ? "" : again);
    badge.className = `badge ${link === "live" ? "on" : link === "not answering" ? "warn" : "off"}`;
  }
  badge.dataset.link = panel.streamUp ? link : "unreachable";
}

async function loadPorts() {
  const reply = await get("/api/ports");
  if (!reply) return;
  const choice = $("port-choice");
  const current = panel.state ? panel.state.connection.port : "";
  choice.replaceChildren(...reply.ports.map((p) => {
    const option = document.createElement("option");
    option.value = p.port;
    option.textContent = p.description ? `${p.port} (${p.description})` : p.port;
    return option;
  }));
  if ([...choice.options].some((o) => o.value === current)) choice.value = current;
  // The line rates, as the library has them.
  const rates = $("baud-choice");
  if (Array.isArray(reply.rates) && rates.options.length !== reply.rates.length) {
    const rate = panel.state ? String(panel.state.connection.baud) : "9600";
    rates.replaceChildren(...reply.rates.map((r) => {
      const option = document.createElement("option");
      option.textContent = String(r);
      return option;
    }));
    rates.value = rate;
  }
}

function exportCsv() {
  const lines = [["t", ...panel.series.map((ch) => `ch${ch}`)].join(",")];
  for (const row of panel.rows) lines.push(row.map((v) => (v === null ? "" : v)).join(","));
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([lines.join("\n") + "\n"], { type: "text/csv" }));
  link.download = "kel900-analog.csv";
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

// ---- analog ---------------------------------------------------------------------------------

function buildChannelBoxes() {
  const box = $("analog-channels");
  for (let ch = 0; ch < CHANNELS; ch++) {
    const label = document.createElement("label");
    label.innerHTML = `<input type="checkbox" value="${ch}" ${ch < 3 ? "checked" : ""}> ch${ch}`;
    label.style.color = COLOURS[ch];
    box.appendChild(label);
  }
}

function chosenChannels() {
  return [...$("analog-channels").querySelectorAll("input:checked")].map((i) => Number(i.value));
}

function analogSettings(running) {
  return {
    resolution: Number($("analog-resolution").value),
    channels: chosenChannels(),
    intervalMs: Number($("analog-interval").value),
    running,
  };
}

function makePlot(channels, resolution) {
  if (panel.plot) panel.plot.destroy();
  panel.series = channels;
  panel.rows = [];
  const el = $("analog-plot");
  const opts = {
    width: Math.max(300, el.clientWidth - 4), height: 260,
    scales: { x: { time: false }, y: { range: [0, (1 << resolution) - 1] } },
    axes: [{ label: "seconds" }, { label: `${resolution}-bit reading` }],
    series: [{ label: "t" }, ...channels.map((ch) => ({ label: `ch${ch}`, stroke: COLOURS[ch], spanGaps: true, width: 1.5 }))],
    legend: { live: false },
  };
  panel.plot = new uPlot(opts, [[], ...channels.map(() => [])], el);
}

let redrawPending = false;
function addSamples(event) {
  const windowSeconds = Number($("analog-window").value) || 10;
  const index = new Map(panel.series.map((ch, i) => [ch, i]));
  for (const [t, ch, value] of event.samples) {
    if (!index.has(ch)) continue;
    const row = new Array(panel.series.length + 1).fill(null);
    row[0] = t;
    row[index.get(ch) + 1] = value;
    panel.rows.push(row);
  }
  panel.samplesReceived += event.samples.length;
  $("analog-samples").textContent = panel.samplesReceived;
  $("analog-rate").textContent = event.rate.toFixed(1);
  const newest = panel.rows.length ? panel.rows[panel.rows.length - 1][0] : 0;
  let drop = 0;
  while (drop < panel.rows.length && panel.rows[drop][0] < newest - windowSeconds) drop++;
  if (drop) panel.rows.splice(0, drop);
  if (!redrawPending) {
    redrawPending = true;
    requestAnimationFrame(() => {
      redrawPending = false;
      const columns = [panel.rows.map((r) => r[0])];
      for (let i = 0; i < panel.series.length; i++) columns.push(panel.rows.map((r) => r[i + 1]));
      panel.plot.setData(columns);
    });
  }
}

function renderAnalog(a) {
  $("analog-rate").textContent = a.rate.toFixed(1);
  $("analog-start").textContent = a.running ? "Apply" : "Start";
  const same = panel.plot && a.channels.length === panel.series.length && a.channels.every((c, i) => c === panel.series[i]) &&
               panel.plotResolution === a.resolution;
  if (!same) {
    makePlot(a.channels, a.resolution);
    panel.plotResolution = a.resolution;
  }
}

// ---- port A ---------------------------------------------------------------------------------

function buildBits() {
  const box = $("porta-bits");
  for (let bit = 7; bit >= 0; bit--) {
    const cell = document.createElement("div");
    cell.className = "bit";
    cell.innerHTML = `<span class="name">A${bit}</span>
      <button type="button" class="dir" id="porta-dir-${bit}">in</button>
      <button type="button" class="level low" id="porta-level-${bit}">0</button>`;
    box.appendChild(cell);
    cell.querySelector(".dir").addEventListener("click", () => {
      const p = panel.state.portA;
      post("/api/porta/direction", { mask: p.direction ^ (1 << bit) });
    });
    cell.querySelector(".level").addEventListener("click", () => {
      const p = panel.state.portA;
      post("/api/porta/write", { value: p.outputs ^ (1 << bit) });
    });
  }
}

function renderPortA(p) {
  for (let bit = 0; bit < 8; bit++) {
    const output = (p.direction >> bit) & 1;
    const level = output ? (p.outputs >> bit) & 1 : p.inputs === null ? null : (p.inputs >> bit) & 1;
    const dir = $(`porta-dir-${bit}`);
    dir.textContent = output ? "out" : "in";
    dir.className = `dir ${output ? "out" : "in"}`;
    const lv = $(`porta-level-${bit}`);
    lv.textContent = level === null ? "?" : level;
    lv.className = `level ${level ? "high" : "low"}`;
    lv.disabled = !output;
    lv.title = output ? "click to flip this output" : "an input: switch its direction to drive it";
  }
  $("porta-direction").textContent = p.direction;
  $("porta-outputs").textContent = p.outputs;
  $("porta-inputs").textContent = p.inputs === null ? "–" : p.inputs;
}

// ---- KELNET ---------------------------------------------------------------------------------

function renderKelnet(k) {
  $("kelnet-state").textContent = k.initialized ? "bus set up" : "not set up by this panel";
  const s = k.selection;
  $("kelnet-selection").textContent = s ? `address ${s.address}, IC ${s.ic}${s.broadcast ? ", broadcast" : ""}` : "–";
}

// ---- motors ---------------------------------------------------------------------------------

function buildMotors() {
  const template = $("motor-template");
  for (let m = 0; m < MOTORS; m++) {
    const card = template.content.firstElementChild.cloneNode(true);
    card.id = `motor-${m}`;
    card.querySelector(".index").textContent = m;
    const path = (action) => `/api/motors/${m}/${action}`;
    card.querySelector(".speed-form").addEventListener("submit", (e) => {
      e.preventDefault();
      post(path("speed"), {
        speed: Number(card.querySelector(".speed").value),
        divisor: Number(card.querySelector(".divisor").value),
        factor: Number(card.querySelector(".factor").value),
      });
    });
    card.querySelector(".steps-form").addEventListener("submit", (e) => {
      e.preventDefault();
      post(path("steps"), { steps: Number(card.querySelector(".steps").value) });
    });
    card.querySelectorAll("[data-direction]").forEach((b) =>
      b.addEventListener("click", () => post(path("direction"), { direction: b.dataset.direction })));
    card.querySelectorAll("[data-action]").forEach((b) =>
      b.addEventListener("click", () => post(path(b.dataset.action))));
    card.querySelectorAll("[data-power]").forEach((b) =>
      b.addEventListener("click", () => post(path("power"), { on: b.dataset.power === "on" })));
    card.querySelector(".trigger").addEventListener("change", () => {
      const enables = [];
      for (let i = 0; i < MOTORS; i++) {
        const on = i === m ? card.querySelector(".trigger").checked : panel.state.motors[i].trigger;
        if (on) enables.push(i);
      }
      post("/api/motors/trigger", { enables });
    });
    $("motor-cards").appendChild(card);
  }
}

const moveEnded = new Array(MOTORS).fill(false);

function flag(el, value) {
  el.textContent = value === null ? "?" : value ? "yes" : "no";
  el.className = `${el.classList[0]} flag ${value ? "on" : "off"}`;
}

// What was set goes into the card's fields once, when it changes: a field being edited is left be.
const shownSettings = new Array(MOTORS).fill("");

function showSettings(card, i, m) {
  const speed = m.speedSet ? `speed ${m.speedSet.speed} / ${m.speedSet.divisor}, factor ${m.speedSet.factor}` : "no speed";
  const steps = m.steps === null ? "no steps" : `steps ${m.steps}`;
  card.querySelector(".set-speed").textContent = speed;
  card.querySelector(".set-steps").textContent = steps;
  const key = `${speed}|${steps}`;
  if (key === shownSettings[i]) return;
  shownSettings[i] = key;
  const fill = (selector, value) => {
    const input = card.querySelector(selector);
    if (document.activeElement !== input) input.value = value;
  };
  if (m.speedSet) {
    fill(".speed", m.speedSet.speed);
    fill(".divisor", m.speedSet.divisor);
    fill(".factor", m.speedSet.factor);
  }
  if (m.steps !== null) fill(".steps", m.steps);
}

function renderMotors(s) {
  $("motors-state").textContent = s.motorsInitialized ? "chip initialised" : "chip not initialised by this panel";
  // Without the controller nothing is known of a move: none is shown as ended after it comes back.
  if (s.connection.link !== "live") moveEnded.fill(false);
  s.motors.forEach((m, i) => {
    const card = $(`motor-${i}`);
    showSettings(card, i, m);
    // The library records the target at Go: while the move runs, where it started is shown beside it.
    const position = m.position === null ? "unknown" : String(m.position);
    card.querySelector(".position").textContent = m.moving && m.moveFrom !== null ? `${m.moveFrom} → ${position}` : position;
    card.querySelector(".position").title = m.moving ? "recorded by the library: the target, set at Go" : "as the library records it";
    flag(card.querySelector(".ready"), m.ready);
    flag(card.querySelector(".home"), m.home);
    card.querySelector(".direction").textContent = m.direction;
    const trigger = card.querySelector(".trigger");
    if (document.activeElement !== trigger) trigger.checked = m.trigger;
    const bar = card.querySelector(".progress");
    const state = card.querySelector(".move-state");
    if (m.moving) {
      moveEnded[i] = true;
      // No estimate without the speed (set here, or read from the chip): an indeterminate bar.
      if (m.progress === null) bar.removeAttribute("value");
      else bar.value = m.progress;
      const how = m.progress === null ? "moving (set its speed here for progress)" : `moving, about ${Math.round(m.progress * 100)}%`;
      state.textContent = m.trigger ? how : "move paused: trigger disabled";
      card.dataset.move = "moving";
    } else if (m.jogging) {
      bar.removeAttribute("value");  // indeterminate while jogging
      state.textContent = "jogging";
      card.dataset.move = "jogging";
    } else if (moveEnded[i]) {
      bar.value = 1;
      state.textContent = m.ready === 1 ? "move ended" : "stopped";
      card.dataset.move = "ended";
    } else {
      bar.value = 0;
      state.textContent = "idle";
      card.dataset.move = "idle";
    }
  });
}

// ---- console --------------------------------------------------------------------------------

function renderTransactions(list) {
  const body = $("transactions");
  body.replaceChildren(...list.map((t) => {
    const tr = document.createElement("tr");
    if (!t.ok) tr.className = "failed";
    // A value only for a call that read one. Success reads "ok", not a code; its message (a stop's
    // account of what it did) is shown too.
    const value = t.ok && t.value !== null ? t.value : "";
    const fields = [t.at.toFixed(2), t.call, t.result, value, t.ok ? "ok" : t.code, t.message, t.ms.toFixed(1)];
    for (const text of fields) {
      const td = document.createElement("td");
      td.textContent = text;
      tr.appendChild(td);
    }
    return tr;
  }));
}

function showReply(reply) {
  const el = $("console-reply");
  el.textContent = describe(reply);
  el.className = `mono reply ${reply.ok ? "ok" : "error"}`;
}

// ---- the stream -----------------------------------------------------------------------------

// The form starts from the settings the server has (another page may have chosen them).
function syncAnalogForm(a) {
  $("analog-resolution").value = String(a.resolution);
  $("analog-interval").value = a.intervalMs;
  $("analog-channels").querySelectorAll("input").forEach((i) => { i.checked = a.channels.includes(Number(i.value)); });
}

function render(s) {
  if (!panel.state) {
    syncAnalogForm(s.analog);
    $("baud-choice").value = String(s.connection.baud);
  }
  panel.state = s;
  renderConnection(s);
  renderAnalog(s.analog);
  renderPortA(s.portA);
  renderKelnet(s.kelnet);
  renderMotors(s);
  renderTransactions(s.transactions);
}

// The event stream, read with fetch so that the token goes in a header (EventSource sends none).
async function connect() {
  let delay = 500;
  for (;;) {
    try {
      const response = await fetch("/api/events", { headers: AUTH, cache: "no-store" });
      if (response.status === 401) {
        askForToken();
        panel.streamUp = false;
        renderBadge();
        return;
      }
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      panel.streamUp = true;
      delay = 500;
      renderBadge();
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      let buffer = "";
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += value;
        let end;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          let event = "message";
          let data = "";
          for (const line of block.split("\n")) {
            if (line.startsWith("event: ")) event = line.slice(7);
            else if (line.startsWith("data: ")) data += line.slice(6);
          }
          if (event === "state") render(JSON.parse(data));
          else if (event === "analog") addSamples(JSON.parse(data));
        }
      }
    } catch (e) {
      // the panel went away or the stream broke: try again below
    }
    panel.streamUp = false;
    renderBadge();
    await new Promise((resolve) => setTimeout(resolve, delay));
    delay = Math.min(delay * 2, 5000);
  }
}

function wire() {
  $("analog-form").addEventListener("submit", (e) => {
    e.preventDefault();
    post("/api/analog/settings", analogSettings(true));
  });
  $("analog-stop").addEventListener("click", () => post("/api/analog/settings", analogSettings(false)));
  $("analog-reset").addEventListener("click", () => post("/api/analog/reset"));
  $("kelnet-init").addEventListener("click", () => post("/api/kelnet/init"));
  $("kelnet-form").addEventListener("submit", (e) => {
    e.preventDefault();
    post("/api/kelnet/address", {
      address: Number($("kelnet-address").value), ic: Number($("kelnet-ic").value), broadcast: $("kelnet-broadcast").checked,
    });
  });
  $("motors-init").addEventListener("click", () => post("/api/motors/init"));
  $("motors-stop-all").addEventListener("click", () => post("/api/motors/stop-all"));
  $("analog-csv").addEventListener("click", exportCsv);
  $("port-choice").addEventListener("focus", loadPorts);
  $("port-connect").addEventListener("click", () =>
    post("/api/connect", { port: $("port-choice").value, baud: Number($("baud-choice").value) }));
  $("port-disconnect").addEventListener("click", () => post("/api/disconnect"));
  // Another tab needs an entry address of its own: each works once.
  $("new-tab").addEventListener("click", async () => {
    const reply = await post("/api/entry");
    if (reply && reply.url) window.open(reply.url, "_blank", "noopener");
  });
  $("baud-change").addEventListener("click", () => post("/api/baud", { baud: Number($("baud-choice").value) }));
  $("console-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const reply = await post("/api/command", { line: $("console-line").value });
    if (reply) {
      showReply(reply);
      $("console-line").value = "";
    }
  });
  window.addEventListener("resize", () => {
    if (panel.plot) panel.plot.setSize({ width: Math.max(300, $("analog-plot").clientWidth - 4), height: 260 });
  });
}

// A tab without the token (a second tab, an entry address used before, a bookmark): it says so and
// takes the token kel900-panel printed for scripts.
function askForToken() {
  const n = $("notice");
  n.replaceChildren();
  const text = document.createElement("span");
  text.textContent = "This tab needs the panel's token: each address kel900-panel prints opens one tab. "
    + "Paste the token it printed (\"scripts send the token ...\"): ";
  const input = document.createElement("input");
  input.id = "token-input";
  input.type = "password";
  input.autocomplete = "off";
  const use = document.createElement("button");
  use.textContent = "Use";
  use.addEventListener("click", () => {
    sessionStorage.setItem("kel900-token", input.value.trim());
    AUTH["X-Kel900-Token"] = input.value.trim();
    hideNotice();
    connect();
    loadPorts();
  });
  n.append(text, input, use);
  n.hidden = false;
}

buildChannelBoxes();
buildBits();
buildMotors();
wire();
window.kel900Token.then((token) => {
  if (token) AUTH["X-Kel900-Token"] = token;
  connect();
  loadPorts();
});
