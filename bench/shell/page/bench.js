// The page both benchmark programs load. It reports ready once loaded; with
// ?calls=N it then calls each command of ?commands= 100 times to warm up,
// and N times more in ?bursts=B bursts (one series of each command per
// burst, asking for its turn before each), each call placed when the
// previous one is answered (the programs time the arrivals), and asks for
// the report.
"use strict";

(() => {
  const ours = window.__TARVIK__;
  const bare = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bench;
  const call = ours ? (cmd) => ours.invoke(cmd, {}) : (cmd) => bare.postMessage(cmd);
  const ready = ours ? () => ours.ready() : () => bare.postMessage("ready");
  const query = new URLSearchParams(window.location.search);
  const calls = Number(query.get("calls") || 0);
  const bursts = Math.max(1, Number(query.get("bursts") || 1));
  const commands = (query.get("commands") || "").split(",").filter((name) => name !== "");
  const warmUp = 100;
  const state = document.getElementById("state");

  // count + 1 calls: count round trips.
  const series = async (cmd, count) => {
    for (let i = 0; i < count + 1; i++) await call(cmd);
  };

  const run = async () => {
    await ready();
    state.textContent = "Ready.";
    if (calls === 0) return;
    for (const cmd of commands) await series(cmd, warmUp);
    for (let burst = 0; burst < bursts; burst++) {
      await call("bench_turn");
      const count = Math.floor(calls / bursts) + (burst < calls % bursts ? 1 : 0);
      for (const cmd of commands) await series(cmd, count);
    }
    await call("bench_report");
    state.dataset.state = "done";
    state.textContent = "Done.";
  };

  run().catch((error) => {
    state.dataset.state = "failed";
    state.textContent = String(error);
  });
})();
