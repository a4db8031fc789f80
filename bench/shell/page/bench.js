// The page both benchmark programs load. It reports ready once loaded; with
// ?calls=N it then calls each command of ?commands= 100 + N + 1 times, each
// call placed when the previous one is answered (the programs time the
// arrivals), and asks for the report.
"use strict";

(() => {
  const ours = window.__TARVIK__;
  const bare = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bench;
  const call = ours ? (cmd) => ours.invoke(cmd, {}) : (cmd) => bare.postMessage(cmd);
  const ready = ours ? () => ours.ready() : () => bare.postMessage("ready");
  const query = new URLSearchParams(window.location.search);
  const calls = Number(query.get("calls") || 0);
  const commands = (query.get("commands") || "").split(",").filter((name) => name !== "");
  const warmUp = 100;
  const state = document.getElementById("state");

  const series = async (cmd) => {
    for (let i = 0; i < warmUp + calls + 1; i++) await call(cmd);
  };

  const run = async () => {
    await ready();
    state.textContent = "Ready.";
    if (calls === 0) return;
    for (const cmd of commands) await series(cmd);
    await call("bench_report");
    state.dataset.state = "done";
    state.textContent = "Done.";
  };

  run().catch((error) => {
    state.dataset.state = "failed";
    state.textContent = String(error);
  });
})();
