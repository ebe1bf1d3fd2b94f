// The window keeps its zoom: no Ctrl + wheel, Ctrl + "-", "=" or "0", no
// pinch and no touch panning.
(function () {
  if (typeof window === "undefined" || typeof document === "undefined") return;
  function cancel(e) {
    e.preventDefault();
    e.stopImmediatePropagation();
    return false;
  }
  var keys = { "-": true, "=": true, "0": true };
  document.addEventListener("DOMContentLoaded", function () {
    document.body.addEventListener(
      "wheel",
      function (e) {
        if (e.ctrlKey || e.metaKey) return cancel(e);
      },
      { passive: false },
    );
    document.addEventListener("touchmove", cancel, { passive: false });
    window.addEventListener(
      "keydown",
      function (e) {
        if ((e.ctrlKey || e.metaKey) && keys[e.key] === true) return cancel(e);
      },
      { passive: false },
    );
    ["gesturestart", "gesturechange", "gestureend"].forEach(function (name) {
      document.addEventListener(name, cancel, { passive: false });
    });
  });
})();
