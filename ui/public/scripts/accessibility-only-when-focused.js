// Focus outlines only for keyboard users: moving the mouse hides them, the
// second key release after that shows them again.
(function () {
  if (typeof window === "undefined" || typeof document === "undefined") return;
  document.addEventListener("DOMContentLoaded", function () {
    var style = document.createElement("style");
    var rules =
      "::-moz-focus-inner{border:0 !important;}:focus{outline: none !important; -webkit-box-shadow: none; box-shadow: none;";

    function unfocus() {
      var releases = 0;
      document.head.appendChild(style);
      function hide() {
        if (!style.innerHTML) style.innerHTML = rules + "}";
      }
      function show() {
        style.innerHTML = "";
      }
      document.addEventListener("mouseover", function () {
        releases = 0;
        hide();
      });
      document.addEventListener("keyup", function () {
        if (releases >= 1) show();
        else releases += 1;
      });
      window.addEventListener("blur", function () {
        releases = 0;
        hide();
      });
    }
    unfocus.style = function (text) {
      rules += text;
    };
    window.unfocus = unfocus;
    unfocus();
  });
})();
