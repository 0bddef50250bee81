// SPDX-License-Identifier: MIT
// Runs before anything else on the page loads: the token moves from the address into this tab's
// sessionStorage (kept per origin, so per port), and the address without it replaces the entry in
// the history. The page sends it in a header, which no other page can make the browser add.
"use strict";
(() => {
  const params = new URLSearchParams(location.search);
  if (params.has("token")) {
    sessionStorage.setItem("kel900-token", params.get("token"));
    history.replaceState(null, "", location.pathname);
  }
})();
