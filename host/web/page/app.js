// The console page: the table and the health panel follow the server's pushes; a trend asks
// for its history once, then grows from the pushes.
"use strict";

const token = new URLSearchParams(location.hash.slice(1)).get("token") || "";
const HOUR = 3600;
const rowsById = new Map();   // id -> {tr, cells}
const charts = new Map();     // id -> {plot, data, follow, el}
let lastCycle = -1;
let shownList = null;         // which item list the table shows (a reload brings another)
let histogram = null;

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "class") e.className = v; else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}

function api(path, options) {
  const headers = Object.assign({}, (options && options.headers) || {});
  if (token) headers["X-Write-Token"] = token;
  return fetch(path, Object.assign({}, options, { headers }));
}

function age(ms) {
  if (ms === null || ms === undefined) return "";
  return ms < 1000 ? ms + " ms" : (ms / 1000).toFixed(1) + " s";
}

function stationText(st) {
  if (!st) return "";
  let t = st.state === "offline" ? st.detail || "offline" : "online";
  if (st.retries) t += ", " + st.retries + " retries";
  return t;
}

function buildRow(r) {
  const cells = {};
  const pick = el("input", { type: "checkbox", class: "trend", "data-id": r.id, title: "show a trend" });
  pick.addEventListener("change", () => pick.checked ? openChart(r.id, r.name) : closeChart(r.id));
  for (const k of ["station", "name", "value", "unit", "type", "status", "age", "stationState", "write"]) cells[k] = el("td", { class: k });
  cells.station.textContent = r.station;
  cells.name.textContent = r.name;
  // A register's row: the pair it begins in every type and word order (which one is it?).
  if (r.type !== "bit") {
    const views = el("button", { class: "views", type: "button", title: "this register and the next in every type and word order" }, "views");
    views.addEventListener("click", () => showPairViews(r.id));
    cells.name.append(" ", views);
  }
  if (r.writable && r.first) cells.write.append(writeForm(r.item));
  const tr = el("tr", { "data-id": r.id }, el("td", {}, pick), ...Object.values(cells));
  return { tr, cells };
}

async function showPairViews(id) {
  const box = document.querySelector("#pair-views");
  box.hidden = false;
  box.replaceChildren(el("p", {}, "reading…"));
  let body;
  try {
    const resp = await api("/api/views?id=" + id);
    body = await resp.json();
    if (!resp.ok) {
      box.replaceChildren(el("p", { class: "write-result bad" }, body.error));
      return;
    }
  } catch (e) {
    box.replaceChildren(el("p", { class: "write-result bad" }, "no answer from dvphost: " + e));
    return;
  }
  const names = Object.keys(body.registers);
  const cell = (v) => el("td", {}, String(v));
  const words = el("table", { class: "views" },
    el("tr", {}, el("th", {}), ...names.map((n) => el("th", {}, n))),
    ...["i16", "u16", "hex"].map((t) => el("tr", {}, el("th", {}, t), ...names.map((n) => cell(body.registers[n][t])))));
  const pair = el("table", { class: "views" },
    el("tr", {}, el("th", {}), el("th", {}, "low-first (" + names[0] + " low)"), el("th", {}, "high-first (" + names[0] + " high)")),
    ...["i32", "u32", "f32"].map((t) => el("tr", {}, el("th", {}, t), cell(body["low-first"][t]), cell(body["high-first"][t]))));
  const close = el("button", { type: "button" }, "close");
  close.addEventListener("click", () => { box.hidden = true; });
  box.replaceChildren(el("h3", {}, body.address + " @" + body.station + " ", close), words, pair,
    el("p", { class: "note" }, "dvphost read " + body.address + " --save-tag NAME:TYPE:ORDER --tags FILE saves the view that reads right"));
}

function writeForm(item) {
  const input = el("input", { name: "value", placeholder: "value", "aria-label": "value for " + item });
  const result = el("span", { class: "write-result" });
  const form = el("form", { class: "write", "data-item": item }, input, el("button", { type: "submit" }, "write"), result);
  form.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    result.className = "write-result";
    result.textContent = "writing…";
    try {
      const resp = await api("/api/write", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ name: item, value: input.value }),
      });
      const body = await resp.json();
      if (!resp.ok) {
        result.className = "write-result bad";
        result.textContent = body.error;
        return;
      }
      let text = body.result;
      if (body.readBack) {
        text += body.readBack.values ? "; read back " + body.readBack.values.join(", ") +
          (body.readBack.matches ? " (matches)" : " (differs)") : "; read-back: " + body.readBack.error;
      }
      result.className = "write-result " + (body.outcome === "ok" ? "good" : "bad");
      result.textContent = text;
    } catch (e) {
      result.className = "write-result bad";
      result.textContent = "no answer from dvphost: " + e;
    }
  });
  return form;
}

// A reload's item list: the table and the trends begin again with it.
function newList(list) {
  shownList = list;
  lastCycle = -1;
  for (const id of [...charts.keys()]) closeChart(id);
  for (const row of rowsById.values()) row.tr.remove();
  rowsById.clear();
  document.querySelector("#pair-views").hidden = true;
}

function showState(s) {
  const tbody = document.querySelector("#values tbody");
  if (s.list !== shownList) newList(s.list);
  const stations = new Map(s.stations.map((st) => [st.station, st]));
  let anyWritable = false;
  for (const r of s.rows) {
    let row = rowsById.get(r.id);
    if (!row) {
      row = buildRow(r);
      rowsById.set(r.id, row);
      tbody.append(row.tr);
    }
    anyWritable = anyWritable || r.writable;
    row.tr.className = r.status;
    row.cells.value.textContent = r.value === null ? "" : r.value;
    row.cells.unit.textContent = r.unit;
    row.cells.type.textContent = r.type;
    row.cells.status.textContent = r.detail || r.status;
    row.ageMs = r.ageMs;
    row.at = performance.now();
    row.cells.age.textContent = age(r.ageMs);
    const st = stations.get(r.station);
    row.cells.stationState.textContent = stationText(st);
    row.cells.stationState.className = "stationState" + (st && st.state === "offline" ? " st-offline" : "");
  }
  document.querySelector("#write-note").textContent = anyWritable ? "" :
    "read-only: start dvphost serve with --allow-writes to write from here";
  document.querySelector("#cycle").textContent = "cycle " + s.cycle;
  if (s.cycle > lastCycle) {
    lastCycle = s.cycle;
    for (const [id, c] of charts) {
      const r = s.rows[id];
      if (r) addPoint(c, s.time, r.number, r.status !== "ok");
    }
  }
}

function addPoint(c, t, v, failed) {
  const [ts, vs, fs] = c.data;
  if (ts.length && t <= ts[ts.length - 1]) return;
  ts.push(t); vs.push(v); fs.push(failed ? v : null);
  while (ts.length && ts[0] < t - HOUR) { ts.shift(); vs.shift(); fs.shift(); }
  c.plot.setData(c.data, c.follow);
  c.el.dataset.points = ts.length;
}

async function openChart(id, name) {
  if (charts.has(id)) return;
  const box = el("div", { class: "chart", "data-id": id, "data-points": 0 });
  const bar = el("div", { class: "bar" }, el("strong", {}, name));
  const c = { data: [[], [], []], follow: true, el: box };
  const pan = (f) => {
    const x = c.plot.scales.x;
    const w = x.max - x.min;
    c.follow = false;
    c.plot.setScale("x", { min: x.min + f * w, max: x.max + f * w });
  };
  const live = el("button", {}, "live");
  const left = el("button", {}, "◀"), right = el("button", {}, "▶");
  left.onclick = () => pan(-0.5);
  right.onclick = () => pan(0.5);
  live.onclick = () => { c.follow = true; c.plot.setData(c.data, true); };
  bar.append(left, right, live);
  box.append(bar);
  document.querySelector("#charts").append(box);
  c.plot = new uPlot({
    width: 520, height: 200,
    cursor: { drag: { x: true, y: false } },
    hooks: { setSelect: [() => { c.follow = false; }] },
    series: [{}, { label: name, stroke: "#1565c0", spanGaps: false },
      { label: "failed read", stroke: "#c62828", paths: () => null, points: { show: true, size: 7, fill: "#c62828" } }],
  }, c.data, box);
  c.plot.over.addEventListener("wheel", (ev) => {
    ev.preventDefault();
    const x = c.plot.scales.x;
    const at = c.plot.posToVal(ev.offsetX, "x");
    const k = ev.deltaY < 0 ? 0.8 : 1.25;
    c.follow = false;
    c.plot.setScale("x", { min: at - (at - x.min) * k, max: at + (x.max - at) * k });
  });
  charts.set(id, c);
  const resp = await api("/api/history?id=" + id);
  if (!resp.ok) return;
  const h = await resp.json();
  const old = c.data;
  c.data = [[], [], []];
  for (const [t, v, failed] of h.points) { c.data[0].push(t); c.data[1].push(v); c.data[2].push(failed ? v : null); }
  // Pushes that came while the history was on its way.
  for (let i = 0; i < old[0].length; i++) {
    if (!c.data[0].length || old[0][i] > c.data[0][c.data[0].length - 1]) {
      c.data[0].push(old[0][i]); c.data[1].push(old[1][i]); c.data[2].push(old[2][i]);
    }
  }
  c.plot.setData(c.data, true);
  box.dataset.points = c.data[0].length;
}

function closeChart(id) {
  const c = charts.get(id);
  if (!c) return;
  c.plot.destroy();
  c.el.remove();
  charts.delete(id);
}

function showHealth(h) {
  document.querySelector("#tps").textContent = h.transactionsPerSecond.toFixed(1);
  document.querySelector("#util").textContent = h.busUtilisation.toFixed(1) + " %" +
    (h.busUtilisation > 100 ? " (the link moves faster than its baud rate: a TCP link or a pseudo-terminal)" : "");
  document.querySelector("#transactions").textContent = h.transactions;
  const edges = h.responseHistogram.edgesMs;
  const data = [edges.map((_, i) => i), h.responseHistogram.counts];
  if (!histogram) {
    histogram = new uPlot({
      width: 420, height: 160, title: "response time (ms)",
      scales: { x: { time: false } },
      axes: [{ values: (u, vals) => vals.map((i) => edges[i] === undefined ? "" : (i === edges.length - 1 ? "≥" : "") + edges[i]) },
        { size: 60, values: (u, vals) => vals.map((v) => String(v)) }],
      series: [{}, { label: "replies", fill: "#90caf9", stroke: "#1565c0", paths: uPlot.paths.bars({ size: [0.8] }) }],
    }, data, document.querySelector("#histogram"));
  } else {
    histogram.setData(data);
  }
  const tbody = document.querySelector("#stations tbody");
  tbody.replaceChildren(...h.stations.map((st) => el("tr", {},
    el("td", {}, String(st.station)), el("td", {}, String(st.transactions)), el("td", {}, String(st.good)),
    el("td", {}, String(st.retries)), el("td", {}, String(st.givenUp)),
    el("td", {}, Object.entries(st.failures).map(([k, v]) => k + " ×" + v).join(", ")))));
  // Lines that came and went between two updates this page got (a busy line, a slow page).
  const dropped = h.traceDropped > 0 ? ["… " + h.traceDropped + " lines not shown"] : [];
  document.querySelector("#trace").textContent = dropped.concat(h.trace).join("\n");
  const others = document.querySelector("#other-masters");
  const sentences = h.otherMasters || [];
  others.replaceChildren(...sentences.map((s) => el("li", {}, s)));
  others.hidden = sentences.length === 0;
}

function connect() {
  const conn = document.querySelector("#conn");
  const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws" +
    (token ? "?token=" + encodeURIComponent(token) : ""));
  ws.onopen = () => { conn.textContent = "live"; conn.className = "conn up"; };
  ws.onmessage = (ev) => {
    const m = JSON.parse(ev.data);
    if (m.type === "state") showState(m); else if (m.type === "health") showHealth(m);
    document.body.dataset.messages = Number(document.body.dataset.messages || 0) + 1;
  };
  ws.onclose = () => {
    conn.textContent = "disconnected: retrying";
    conn.className = "conn down";
    setTimeout(connect, 1000);
  };
}

// Between two pushes the ages go on counting here; nothing is asked of the server.
setInterval(() => {
  const now = performance.now();
  for (const row of rowsById.values()) {
    if (row.ageMs !== null && row.ageMs !== undefined) row.cells.age.textContent = age(Math.round(row.ageMs + now - row.at));
  }
}, 250);

connect();
