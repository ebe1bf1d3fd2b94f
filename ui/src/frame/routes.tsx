import { createRootRoute, createRoute, createRouter, lazyRouteComponent } from "@tanstack/react-router";
import { RootLayout } from "./RootLayout";
import { RouteError } from "./RouteError";

// Every page is its own chunk; a page is prepared when the pointer rests on
// a link to it.
const rootRoute = createRootRoute({ component: RootLayout });

// The pages' common group: it gives the routes their ids ("/(root)/...").
const pagesRoute = createRoute({ getParentRoute: () => rootRoute, id: "(root)" });

const page = <P extends string>(path: P, load: () => Promise<{ default: React.ComponentType }>) =>
  createRoute({ getParentRoute: () => pagesRoute, path, component: lazyRouteComponent(load) });

export const routeTree = rootRoute.addChildren([
  pagesRoute.addChildren([
    page("/", () => import("@/pages/dashboard")),
    page("/compress", () => import("@/pages/compress-video")),
    page("/batch", () => import("@/pages/batch-videos")),
    page("/image-compress", () => import("@/pages/compress-image")),
    page("/image-batch", () => import("@/pages/batch-images")),
    page("/settings", () => import("@/pages/settings")),
  ]),
]);

export function makeRouter() {
  // A page that throws shows its error inside the frame, not in place of it.
  return createRouter({ routeTree, defaultPreload: "intent", defaultErrorComponent: RouteError });
}

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof makeRouter>;
  }
}
