// The page's lint rules: TypeScript's recommended set and React's hooks rules.
// Formatting is Prettier's business (npm run format:check), not ESLint's.
import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist", "node_modules", "public"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      // Only says that the React compiler would skip a component; the page
      // is not built with that compiler.
      "react-hooks/incompatible-library": "off",
    },
  },
  {
    // Findings of the React compiler's rules in code another change is
    // reworking now; to be fixed there, then this block goes.
    files: ["src/pages/compress-video/TransformEditor.tsx", "src/pages/compress-video/VideoDropOverlay.tsx"],
    rules: {
      "react-hooks/refs": "off",
      "react-hooks/preserve-manual-memoization": "off",
      "react-hooks/set-state-in-effect": "off",
    },
  },
);
