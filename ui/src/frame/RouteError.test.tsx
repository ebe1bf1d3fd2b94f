import { act, fireEvent, render, screen } from "@testing-library/react";
import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  RouterProvider,
} from "@tanstack/react-router";
import { afterEach, expect, it, vi } from "vitest";
import { RouteError } from "./RouteError";

afterEach(() => vi.restoreAllMocks());

it("a page that throws shows its error inside the frame, with a way back to the dashboard", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  const root = createRootRoute();
  const dashboard = createRoute({ getParentRoute: () => root, path: "/", component: () => <p>the dashboard</p> });
  const broken = createRoute({
    getParentRoute: () => root,
    path: "/settings",
    component: () => {
      throw new RangeError("Invalid time value");
    },
  });
  const router = createRouter({
    routeTree: root.addChildren([dashboard, broken]),
    history: createMemoryHistory({ initialEntries: ["/settings"] }),
    defaultErrorComponent: RouteError,
  });
  render(<RouterProvider router={router} />);

  const alert = await screen.findByRole("alert");
  expect(alert).toHaveTextContent("Something went wrong!");
  expect(alert).toHaveTextContent("Invalid time value");
  // The frame is still there: the sidebar's links and the header.
  expect(screen.getByRole("link", { name: /Settings/ })).toBeInTheDocument();
  expect(screen.getByRole("banner")).toBeInTheDocument();

  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Back to Dashboard" })));
  expect(await screen.findByText("the dashboard")).toBeInTheDocument();
  expect(router.state.location.pathname).toBe("/");
  expect(screen.queryByRole("alert")).toBeNull();
});
