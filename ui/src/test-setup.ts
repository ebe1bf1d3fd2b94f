import "@testing-library/jest-dom/vitest";
import { afterEach } from "vitest";

// Components rendered by one test are gone before the next.
afterEach(async () => {
  if (typeof document !== "undefined") (await import("@testing-library/react")).cleanup();
});
