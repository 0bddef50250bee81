// SPDX-License-Identifier: MIT
// Runs before anything else on the page loads. The address kel900-panel printed carries a one-time
// entry token: it leaves the address bar at once, and is traded for the panel's token, which this
// tab keeps in its sessionStorage (kept per origin, so per port). So the browser's history holds
// only a spent entry token. The page sends the token in a header, which no other page can make the
// browser add. window.kel900Token resolves to the token ("" when this tab has none).
"use strict";
(() => {
  const params = new URLSearchParams(location.search);
  const entry = params.get("entry");
  const kept = () => sessionStorage.getItem("kel900-token") || "";
  if (entry === null) {
    window.kel900Token = Promise.resolve(kept());
    return;
  }
  history.replaceState(null, "", location.pathname);
  window.kel900Token = fetch("/api/session", { method: "POST", headers: { "X-Kel900-Entry": entry }, cache: "no-store" })
    .then((response) => (response.ok ? response.json() : {}))
    .then((reply) => {
      if (typeof reply.token === "string") sessionStorage.setItem("kel900-token", reply.token);
      return kept();
    })
    .catch(() => kept());
})();
