// Ctrl + R (with or without Shift) does not reload the window.
(function () {
  if (typeof window === "undefined" || typeof document === "undefined") return;
  document.addEventListener("DOMContentLoaded", function () {
    window.addEventListener(
      "keydown",
      function (e) {
        if ((e.ctrlKey || e.metaKey) && (e.key === "r" || e.key === "R")) {
          e.preventDefault();
          e.stopImmediatePropagation();
          return false;
        }
      },
      { passive: false },
    );
  });
})();
