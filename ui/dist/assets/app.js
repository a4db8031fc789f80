// Shows where the start of the control plane stands. The state comes from
// get_bootstrap_status and is kept current by the bootstrap events; events
// sent before the page listened are lost, so the command is the source of
// truth when the page starts. The status reads the same in both
// distributions, so the page then asks for the distribution to word it:
// local-dev starts a control plane of its own (or takes the one it is
// pointed at, phase "external", which its status names and nothing has
// checked), employee only configures the remote one, which nothing has
// contacted yet. Until the answer comes the local-dev wording stands.
"use strict";

(() => {
  const bridge = window.__TARVIK__;
  const title = document.getElementById("title");
  const stateText = document.getElementById("state");
  const messageText = document.getElementById("message");
  const errorText = document.getElementById("error");

  const wordings = {
    "local-dev": {
      title: "Local control plane",
      ready: ["ready", "The control plane is ready."],
      failed: "The control plane could not be started.",
    },
    employee: {
      title: "Remote control plane",
      ready: ["configured", "The remote control plane is configured."],
      // In place of the status's own "ready" message.
      readyMessage: "Nothing has contacted it yet.",
      failed: "The remote control plane could not be configured.",
    },
  };
  // The distribution's wording once it is known; the title waits for it.
  let known = null;
  const wording = () => known ?? wordings["local-dev"];
  let shown = null;
  // A settled start (ready or failed) is never replaced by progress that was
  // read earlier and answered later.
  let settled = false;

  const isExternal = (status) => status.ready && status.phase === "external";

  const describe = (status) => {
    if (isExternal(status)) return ["external", status.message];
    if (status.ready) return wording().ready;
    if (status.failed) return ["failed", wording().failed];
    return ["starting", `Starting (${status.phase}).`];
  };

  const render = (status) => {
    const [state, text] = describe(status);
    stateText.dataset.state = state;
    stateText.textContent = text;
    if (isExternal(status)) title.textContent = "Control plane";
    else if (known) title.textContent = known.title;
    // A failed status repeats its error as its message, an external one its
    // state: each is said once.
    if (isExternal(status)) messageText.textContent = "";
    else if (status.ready && wording().readyMessage) messageText.textContent = wording().readyMessage;
    else messageText.textContent = status.message && status.message !== status.error ? status.message : "";
    errorText.hidden = !status.error;
    errorText.textContent = status.error || "";
  };

  const show = (status) => {
    if (settled && !status.ready && !status.failed) return;
    settled = Boolean(status.ready || status.failed);
    shown = status;
    render(status);
  };

  const useDistribution = (distribution) => {
    known = wordings[distribution];
    title.textContent = known.title;
    if (shown) render(shown);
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

  const askForTheDistribution = () =>
    bridge.invoke("get_desktop_distribution", {}).then(useDistribution, (rejection) =>
      console.error(rejectionText(rejection)));

  bridge.invoke("get_bootstrap_status", {}).then(show, (rejection) => {
    if (settled) return;
    errorText.hidden = false;
    errorText.textContent = rejectionText(rejection);
    showFailure("The start-up status could not be read.");
  }).then(askForTheDistribution);

  for (const button of document.querySelectorAll("[data-window-op]")) {
    button.addEventListener("click", () => {
      bridge.invoke(`plugin:window/${button.dataset.windowOp}`).catch((rejection) =>
        console.error(rejectionText(rejection)));
    });
  }
})();
