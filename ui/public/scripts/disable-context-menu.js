// A desktop window has no browser context menu and no text selection by mouse.
(function () {
  if (typeof window === "undefined" || typeof document === "undefined") return;
  function cancel(e) {
    e.preventDefault();
    e.stopImmediatePropagation();
    return false;
  }
  document.addEventListener("DOMContentLoaded", function () {
    if (window.__envMode !== "production") return;
    document.addEventListener("contextmenu", cancel, { capture: true });
    document.addEventListener("selectstart", cancel, { capture: true });
  });
})();
