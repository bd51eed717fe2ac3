// The oxweb panel: a target chooser, the symbol tree with search, a table of chosen values that
// a server-sent event stream keeps live, a trend of numeric values (dygraphs) and, where the
// server allows writes, a field to set a value. It talks only to the API under /api/v1/ of the
// server that served it; the token, when one is needed, is asked for once and kept by the
// browser as the server's HttpOnly cookie.
"use strict";

const panel = (() => {
  const $ = (id) => document.getElementById(id);
  const TREND_MS = 5 * 60 * 1000;  // what the chart shows
  const MAX_CHILDREN = 200;        // elements shown when an array is unfolded in the tree

  const params = new URLSearchParams(location.search);
  const state = {
    target: params.get("target") || "",
    names: splitNames(params.get("names") || ""),
    trend: new Set(splitNames(params.get("trend") || "")),
    writes: false,
    symbols: [],
    types: new Map(),
    rows: new Map(),    // watched name -> its rows
    source: null,       // the EventSource
    series: new Map(),  // trended path -> [[Date, number], ...]
    chart: null,
    chartDirty: false,
  };

  // Names between commas that are not inside brackets: MAIN.A,MAIN.MATRIX[2,3].
  function splitNames(list) {
    const names = [];
    let depth = 0, start = 0;
    for (let i = 0; i <= list.length; i++) {
      const c = i < list.length ? list[i] : ",";
      if (c === "[") depth++;
      if (c === "]" && depth > 0) depth--;
      if (c !== "," || (depth > 0 && i < list.length)) continue;
      const name = list.slice(start, i).trim();
      if (name) names.push(name);
      start = i + 1;
    }
    return names;
  }

  function message(text) { $("message").textContent = text || ""; }

  function setState(kind, text) {
    const badge = $("state");
    badge.className = "state " + kind;
    badge.textContent = text;
  }

  function query(extra) {
    const q = new URLSearchParams();
    if (state.target) q.set("target", state.target);
    for (const [k, v] of Object.entries(extra || {})) q.set(k, v);
    const s = q.toString();
    return s ? "?" + s : "";
  }

  async function api(path, options) {
    let response;
    try {
      response = await fetch(path, Object.assign({ credentials: "same-origin", cache: "no-store" }, options));
    } catch (e) {
      return { ok: false, status: 0, body: { text: "the server does not answer" } };
    }
    let body = null;
    try { body = await response.json(); } catch (e) { body = null; }
    if (response.status === 401) showLogin();
    return { ok: response.ok, status: response.status, body: body || {} };
  }

  function keepInAddress() {
    const q = new URLSearchParams();
    if (state.target) q.set("target", state.target);
    if (state.names.length) q.set("names", state.names.join(","));
    if (state.trend.size) q.set("trend", [...state.trend].join(","));
    const s = q.toString();
    history.replaceState(null, "", location.pathname + (s ? "?" + s : ""));
  }

  // --- logging in ---------------------------------------------------------------------------

  function showLogin() {
    $("login").hidden = false;
    $("token").focus();
  }

  async function logIn(event) {
    event.preventDefault();
    const r = await api("/api/v1/session", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ token: $("token").value }),
    });
    $("token").value = "";
    if (!r.ok) {
      $("login-error").textContent = r.body.text || "refused";
      return;
    }
    $("login").hidden = true;
    $("login-error").textContent = "";
    start();
  }

  // --- the target and its symbols -----------------------------------------------------------

  async function openTarget() {
    message("");
    const node = await api("/api/v1/node");
    if (node.ok) {
      const list = $("targets");
      list.replaceChildren();
      for (const p of node.body.ports || []) {
        if (p.name.endsWith(".QelSync") || p.port === 100) continue;
        const option = document.createElement("option");
        option.value = String(p.port);
        option.label = p.port + " " + p.name;
        list.append(option);
      }
      $("device").textContent = "node " + node.body.netId;
    }
    const [symbols, types] = await Promise.all([api("/api/v1/symbols" + query()), api("/api/v1/types" + query())]);
    if (!symbols.ok) {
      message("symbols: " + (symbols.body.text || "status " + symbols.status));
      state.symbols = [];
    } else {
      state.symbols = symbols.body.symbols;
    }
    state.types = new Map(((types.ok && types.body.types) || []).map((t) => [t.name.toUpperCase(), t]));
    drawTree();
    rebuildTable();
  }

  function typeOf(name) { return name ? state.types.get(name.toUpperCase()) : undefined; }

  // The names one level inside a value of a type: members and array elements.
  function childrenOf(path, typeName) {
    const type = typeOf(typeName);
    if (!type) return [];
    if (type.members) return type.members.map((m) => ({ name: path + "." + m.name, type: m.type }));
    if (type.dimensions) {
      const d = type.dimensions;
      const out = [];
      const walk = (dim, indices) => {
        if (dim === d.length) {
          out.push({ name: path + "[" + indices.join(",") + "]", type: type.type });
          return;
        }
        for (let i = 0; i < d[dim].elements && out.length < MAX_CHILDREN; i++) walk(dim + 1, indices.concat(d[dim].lBound + i));
      };
      walk(0, []);
      return out;
    }
    return [];
  }

  function treeNode(name, typeName, label) {
    const li = document.createElement("li");
    const line = document.createElement("div");
    line.className = "node";
    const toggle = document.createElement("span");
    toggle.className = "toggle";
    const text = document.createElement("span");
    text.className = "name";
    text.textContent = label;
    text.title = "watch " + name;
    const type = document.createElement("span");
    type.className = "type";
    type.textContent = typeName || "";
    line.append(toggle, text, type);
    li.append(line);
    li.dataset.name = name;
    const kids = childrenOf(name, typeName);
    if (kids.length) {
      toggle.textContent = "▸";
      toggle.addEventListener("click", (e) => {
        e.stopPropagation();
        let ul = li.querySelector(":scope > ul");
        if (ul) {
          ul.remove();
          toggle.textContent = "▸";
          return;
        }
        ul = document.createElement("ul");
        for (const k of kids) ul.append(treeNode(k.name, k.type, k.name.slice(name.length)));
        li.append(ul);
        toggle.textContent = "▾";
      });
    }
    text.addEventListener("click", () => watch(name));
    return li;
  }

  function drawTree() {
    const needle = $("search").value.trim().toUpperCase();
    const groups = new Map();
    for (const s of state.symbols) {
      if (needle && !s.name.toUpperCase().includes(needle)) continue;
      const dot = s.name.indexOf(".");
      const group = dot > 0 ? s.name.slice(0, dot) : "";
      if (!groups.has(group)) groups.set(group, []);
      groups.get(group).push(s);
    }
    const tree = $("tree");
    tree.replaceChildren();
    for (const [group, symbols] of groups) {
      const ul = document.createElement("ul");
      for (const s of symbols) ul.append(treeNode(s.name, s.type, group ? s.name.slice(group.length + 1) : s.name));
      if (!group) {
        tree.append(...ul.children);
        continue;
      }
      const li = document.createElement("li");
      const head = document.createElement("div");
      head.className = "node group";
      head.textContent = group;
      li.append(head, ul);
      tree.append(li);
    }
    if (!groups.size) {
      const li = document.createElement("li");
      li.className = "note";
      li.textContent = state.symbols.length ? "no symbol matches" : "no symbols";
      tree.append(li);
    }
  }

  // --- the live table -----------------------------------------------------------------------

  function watch(name) {
    if (state.names.some((n) => n.toUpperCase() === name.toUpperCase())) return;
    state.names.push(name);
    keepInAddress();
    rebuildTable();
  }

  function unwatch(name) {
    state.names = state.names.filter((n) => n !== name);
    for (const path of [...state.trend]) if (path === name || path.startsWith(name + ".") || path.startsWith(name + "[")) state.trend.delete(path);
    keepInAddress();
    rebuildTable();
    resetChart();
  }

  function typeNameOf(name) {
    const symbol = state.symbols.find((s) => s.name.toUpperCase() === name.toUpperCase());
    return symbol ? symbol.type : "";
  }

  function cell(tr, className, text) {
    const td = document.createElement("td");
    td.className = className;
    if (text !== undefined) td.textContent = text;
    tr.append(td);
    return td;
  }

  function trendBox(tr, path) {
    const td = cell(tr, "trend");
    const box = document.createElement("input");
    box.type = "checkbox";
    box.title = "trend " + path;
    box.dataset.path = path;
    box.checked = state.trend.has(path);
    box.hidden = true;  // shown once a number arrives
    box.addEventListener("change", () => {
      if (box.checked) state.trend.add(path); else state.trend.delete(path);
      keepInAddress();
      resetChart();
    });
    td.append(box);
    return box;
  }

  // Symbols say whether this server lets them be written; other names (members, elements) are
  // offered wherever writes are allowed, and the server says no where they are not.
  function writable(name) {
    const symbol = state.symbols.find((s) => s.name.toUpperCase() === name.toUpperCase());
    return state.writes && (!symbol || symbol.writable);
  }

  function writeField(tr, name) {
    const td = cell(tr, "write write-column");
    td.hidden = !state.writes;
    if (!writable(name)) return;
    const form = document.createElement("form");
    const input = document.createElement("input");
    input.placeholder = "value as JSON";
    input.title = "a number, true/false, \"text\" or {\"MEMBER\": value}";
    const button = document.createElement("button");
    button.textContent = "Set";
    const result = document.createElement("span");
    result.className = "result";
    form.append(input, button, result);
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      let value;
      try { value = JSON.parse(input.value); } catch (err) { value = input.value; }
      const r = await api("/api/v1/values" + query(), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ [name]: value }),
      });
      result.className = r.ok ? "result" : "result error";
      result.textContent = r.ok ? " written" : " " + (r.body.text || "status " + r.status);
    });
    td.append(form);
  }

  function rebuildTable() {
    const body = document.querySelector("#values tbody");
    body.replaceChildren();
    state.rows.clear();
    $("empty").hidden = state.names.length > 0;
    for (const name of state.names) {
      const tr = document.createElement("tr");
      tr.className = "stale";
      tr.dataset.name = name;
      cell(tr, "name", name);
      const valueCell = cell(tr, "value", "—");
      cell(tr, "type", typeNameOf(name));
      const timeCell = cell(tr, "time", "");
      const box = trendBox(tr, name);
      writeField(tr, name);
      const remove = document.createElement("button");
      remove.className = "remove";
      remove.textContent = "✕";
      remove.title = "stop watching " + name;
      remove.addEventListener("click", () => unwatch(name));
      cell(tr, "actions").append(remove);
      body.append(tr);
      state.rows.set(name, { tr, valueCell, timeCell, box, leaves: new Map(), after: tr });
    }
    openStream();
  }

  function text(value) {
    if (value === null) return "(no value)";
    if (typeof value === "string") return value;
    return JSON.stringify(value);
  }

  // Leaves of a value with their paths below it: .MEMBER, [i] with the type's lower bounds.
  function leaves(value, typeName, path, out) {
    const type = typeOf(typeName);
    if (value !== null && typeof value === "object" && !Array.isArray(value) && !("bytes" in value)) {
      for (const [member, v] of Object.entries(value)) {
        const m = type && type.members ? type.members.find((x) => x.name === member) : undefined;
        leaves(v, m ? m.type : "", path + "." + member, out);
      }
      return out;
    }
    if (Array.isArray(value)) {
      const dims = type && type.dimensions ? type.dimensions : [];
      const walk = (v, dim, indices) => {
        if (!Array.isArray(v) || (dims.length && dim === dims.length)) {
          out.push({ path: path + "[" + indices.join(",") + "]", value: v });
          return;
        }
        const low = dims[dim] ? dims[dim].lBound : 0;
        v.forEach((e, i) => walk(e, dim + 1, indices.concat(low + i)));
      };
      walk(value, 0, []);
      return out;
    }
    out.push({ path, value });
    return out;
  }

  function showValue(name, time, value) {
    const row = state.rows.get(name);
    if (!row) return;
    row.tr.classList.remove("stale");
    row.timeCell.textContent = new Date(time).toLocaleTimeString();
    const parts = leaves(value, typeNameOf(name), "", []);
    if (parts.length === 1 && parts[0].path === "") {
      row.valueCell.textContent = text(value);
      offerTrend(row.box, name, value, time);
      return;
    }
    row.valueCell.textContent = "";
    for (const part of parts) {
      const path = name + part.path;
      let leaf = row.leaves.get(path);
      if (!leaf) {
        const tr = document.createElement("tr");
        tr.className = "leaf";
        cell(tr, "name", part.path);
        const valueCell = cell(tr, "value");
        cell(tr, "type", "");
        cell(tr, "time", "");
        const box = trendBox(tr, path);
        cell(tr, "write write-column").hidden = !state.writes;
        cell(tr, "actions");
        row.after.after(tr);
        row.after = tr;
        leaf = { tr, valueCell, box };
        row.leaves.set(path, leaf);
      }
      leaf.tr.classList.remove("stale");
      leaf.valueCell.textContent = text(part.value);
      offerTrend(leaf.box, path, part.value, time);
    }
  }

  // Numbers (and booleans, as 0 and 1) may be trended.
  function offerTrend(box, path, value, time) {
    const number = typeof value === "boolean" ? Number(value) : value;
    if (typeof number !== "number") return;
    box.hidden = false;
    if (state.trend.has(path)) addPoint(path, new Date(time), number);
  }

  function markStale(why) {
    for (const row of state.rows.values()) {
      row.tr.classList.add("stale");
      row.valueCell.textContent = "—";
      row.valueCell.title = why;
      for (const leaf of row.leaves.values()) {
        leaf.tr.classList.add("stale");
        leaf.valueCell.textContent = "—";
      }
    }
  }

  // --- the stream ---------------------------------------------------------------------------

  function openStream() {
    if (state.source) state.source.close();
    state.source = null;
    if (!state.names.length) {
      setState("idle", "no values chosen");
      return;
    }
    setState("reconnecting", "connecting");
    const source = new EventSource("/api/v1/stream" + query({ names: state.names.join(",") }));
    state.source = source;
    source.addEventListener("open", () => setState("live", "live"));
    source.addEventListener("value", (e) => {
      const d = JSON.parse(e.data);
      if (!$("state").classList.contains("gone")) setState("live", "live");
      showValue(d.name, d.time, d.value);
    });
    source.addEventListener("gone", (e) => {
      const d = JSON.parse(e.data);
      const why = d.cause === "router" ? "router gone" : "server gone";
      setState("gone", why);
      markStale(why);
    });
    source.addEventListener("back", () => setState("live", "live"));
    source.addEventListener("ended", (e) => {
      const d = JSON.parse(e.data);
      const row = state.rows.get(d.name);
      if (row) {
        row.valueCell.textContent = d.error.text;
        row.valueCell.classList.add("error");
      }
    });
    source.addEventListener("lost", (e) => message("the panel fell behind: " + JSON.parse(e.data).count + " samples lost"));
    source.addEventListener("error", async () => {
      if (state.source !== source) return;
      markStale("reconnecting");
      if (source.readyState === EventSource.CLOSED) {
        // Refused outright (a name that does not exist, a token needed): say why, then retry.
        const r = await api("/api/v1/values" + query({ names: state.names.join(",") }));
        setState("gone", r.status === 0 ? "oxweb gone" : "stream refused");
        if (r.body.text) message(r.body.text);
        setTimeout(() => { if (state.source === source) openStream(); }, 3000);
      } else {
        setState("reconnecting", "reconnecting");
      }
    });
  }

  // --- the trend ----------------------------------------------------------------------------

  function addPoint(path, time, value) {
    if (!state.series.has(path)) state.series.set(path, []);
    const points = state.series.get(path);
    points.push([time, value]);
    const oldest = time.getTime() - TREND_MS;
    while (points.length && points[0][0].getTime() < oldest) points.shift();
    state.chartDirty = true;
  }

  function resetChart() {
    for (const path of [...state.series.keys()]) if (!state.trend.has(path)) state.series.delete(path);
    state.chartDirty = true;
    drawChart();
  }

  // Rows of [time, one column per series], each point in a row of its own.
  function chartRows(paths) {
    const rows = [];
    paths.forEach((path, column) => {
      for (const [time, value] of state.series.get(path) || []) {
        const row = new Array(paths.length + 1).fill(null);
        row[0] = time;
        row[column + 1] = value;
        rows.push(row);
      }
    });
    rows.sort((a, b) => a[0] - b[0]);
    return rows;
  }

  function drawChart() {
    if (!state.chartDirty) return;
    state.chartDirty = false;
    const paths = [...state.trend].filter((p) => (state.series.get(p) || []).length);
    const note = $("trend-note");
    if (typeof Dygraph === "undefined") {
      note.textContent = "no chart: the server has no dygraphs (Debian package libjs-dygraphs)";
      return;
    }
    if (!paths.length) {
      if (state.chart) { state.chart.destroy(); state.chart = null; }
      note.textContent = state.trend.size ? "waiting for values" : "tick Trend beside a number";
      return;
    }
    const rows = chartRows(paths);
    note.textContent = paths.map((p) => p + ": " + state.series.get(p).length + " points").join(", ");
    const options = { labels: ["time", ...paths], connectSeparatedPoints: true, legend: "always", drawPoints: false };
    if (!state.chart || state.chart.getLabels().join("\n") !== options.labels.join("\n")) {
      if (state.chart) state.chart.destroy();
      state.chart = new Dygraph($("chart"), rows, options);
    } else {
      state.chart.updateOptions({ file: rows });
    }
  }

  // --- start --------------------------------------------------------------------------------

  async function start() {
    $("target").value = state.target;
    const session = await api("/api/v1/session");
    if (!session.ok) {
      setState("gone", "oxweb gone");
      message(session.body.text || "the server does not answer");
      return;
    }
    if (session.body.tokenNeeded && !session.body.authenticated) {
      setState("idle", "log in");
      showLogin();
      return;
    }
    state.writes = Boolean(session.body.writes && session.body.writes.allowed);
    document.querySelector("th.write-column").hidden = !state.writes;
    await openTarget();
  }

  $("login").addEventListener("submit", logIn);
  $("search").addEventListener("input", drawTree);
  $("target-form").addEventListener("submit", (e) => {
    e.preventDefault();
    state.target = $("target").value.trim();
    state.series.clear();
    keepInAddress();
    openTarget();
  });
  setInterval(drawChart, 250);
  start();

  return {
    state,
    // Points of a trended path, for whoever checks the page.
    points: (path) => (state.series.get(path) || []).length,
  };
})();
