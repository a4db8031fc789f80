// Shows where the start of the local control plane stands. The state comes
// from get_bootstrap_status and is kept current by the bootstrap events;
// events sent before the page listened are lost, so the command is the
// source of truth when the page starts.
"use strict";

(() => {
  const bridge = window.__TARVIK__;
  const stateText = document.getElementById("state");
  const messageText = document.getElementById("message");
  const errorText = document.getElementById("error");

  // A settled start (ready or failed) is never replaced by progress that was
  // read earlier and answered later.
  let settled = false;

  const describe = (status) => {
    if (status.ready) return ["ready", "The control plane is ready."];
    if (status.failed) return ["failed", "The control plane could not be started."];
    return ["starting", `Starting (${status.phase}).`];
  };

  const show = (status) => {
    if (settled && !status.ready && !status.failed) return;
    settled = Boolean(status.ready || status.failed);
    const [state, text] = describe(status);
    stateText.dataset.state = state;
    stateText.textContent = text;
    messageText.textContent = status.message || "";
    errorText.hidden = !status.error;
    errorText.textContent = status.error || "";
  };

  const showFailure = (text) => {
    stateText.dataset.state = "failed";
    stateText.textContent = text;
  };

  const rejectionText = (rejection) =>
    typeof rejection === "string" ? rejection : JSON.stringify(rejection);

  if (!bridge) {
    showFailure("The desktop bridge is not available.");
    return;
  }

  bridge.listen("bootstrap-progress", ({ payload }) =>
    show({ ready: false, failed: false, error: null, phase: payload.phase, message: payload.message }));
  bridge.listen("control-plane-ready", ({ payload }) => show(payload));
  bridge.listen("control-plane-failed", ({ payload }) => show(payload));
  bridge.ready();

  bridge.invoke("get_bootstrap_status", {}).then(show, (rejection) => {
    if (settled) return;
    errorText.hidden = false;
    errorText.textContent = rejectionText(rejection);
    showFailure("The start-up status could not be read.");
  });

  for (const button of document.querySelectorAll("[data-window-op]")) {
    button.addEventListener("click", () => {
      bridge.invoke(`plugin:window/${button.dataset.windowOp}`).catch((rejection) =>
        console.error(rejectionText(rejection)));
    });
  }
})();
