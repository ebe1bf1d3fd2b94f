import { render } from "@testing-library/react";
import { memo } from "react";
import { proxy, subscribe } from "valtio";
import { afterEach, describe, expect, it } from "vitest";
import { addActivity, completeActivity, statsStore } from "@/stores/stats";
import { runBatch, type BatchDeps, type BatchKind } from "./engine";
import { useBatchCounts, useBatchList, useBatchRow } from "./page";
import { setBatchRows } from "./rows";
import { emptyBatchState, type BatchItem, type BatchState } from "./types";

const ROWS = 10_000;
// Rows are mounted in groups, as a long list's shown rows are few: a row's
// change then does not make the renderer walk every other mounted row.
const GROUP = 100;

// A command layer that answers on a later turn of the event loop, as the
// native side does, so the page renders between the steps of an item.
const later = <T,>(value: T) => new Promise<T>((resolve) => setImmediate(() => resolve(value)));
const refuse = (reason: string) => new Promise<never>((_, reject) => setImmediate(() => reject(reason)));

// `stats`: the page's own statistics store records each item; otherwise
// nothing does.
function deps(stats: boolean): BatchDeps {
  return {
    commands: {
      openDialog: () => later(null),
      readDir: () => later([]),
      getFileMetadata: () => refuse("File does not exist in the given path."),
      createDirectory: () => later(null),
      moveFile: () => later(null),
    },
    activities: {
      add: (a) => void (stats && addActivity(a)),
      complete: (id, o, c) => void (stats && completeActivity(id, o, c)),
      fail: () => undefined,
      remove: () => undefined,
    },
    notify: { success: () => undefined, error: () => undefined },
    formatSize: (n) => (n ? `${n} B` : ""),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    now: () => 0,
    console: { error: () => undefined },
  };
}

const kind: BatchKind<Record<string, never>> = {
  noun: "image",
  extensions: ["png"],
  activityPrefix: "img-batch-",
  logsFailures: false,
  targetExtension: () => "webp",
  conflictPolicy: () => "rename",
  compress: (_item, index) => later({ filePath: `/cache/${index}.webp`, compressedSize: 40 }),
};

describe("a run over a long list", () => {
  const actEnvironment = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
  afterEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = actEnvironment;
  });

  it("renders each row a bounded number of times, and the list and its figures as the run goes", async () => {
    const state = proxy<BatchState>(emptyBatchState());
    const rows: BatchItem[] = Array.from({ length: ROWS }, (_, i) => ({
      path: `/in/${i}.png`,
      name: `${i}.png`,
      status: "pending",
      progress: 0,
      originalSize: 100,
      originalSizeFormatted: "100 B",
    }));
    setBatchRows(state, rows);

    const rowRenders = new Uint32Array(ROWS);
    let listRenders = 0;
    let countRenders = 0;
    // Each mounted row as the pages watch it: all 10,000 at once here, so a
    // change that reached every row would show in every count.
    const Row = memo(function Row({ row, index }: { row: BatchItem; index: number }) {
      const item = useBatchRow(row);
      rowRenders[index]++;
      return <li data-status={item.status}>{item.compressedSizeFormatted}</li>;
    });
    const Group = memo(function Group({ items, from }: { items: readonly BatchItem[]; from: number }) {
      return (
        <ul>
          {items.slice(from, from + GROUP).map((row, i) => (
            <Row key={row.path} row={row} index={from + i} />
          ))}
        </ul>
      );
    });
    function List() {
      const { items } = useBatchList(state);
      listRenders++;
      const groups = Array.from({ length: Math.ceil(items.length / GROUP) }, (_, g) => g * GROUP);
      return (
        <div>
          {groups.map((from) => (
            <Group key={from} items={items} from={from} />
          ))}
        </div>
      );
    }
    function Figures() {
      const counts = useBatchCounts(state);
      countRenders++;
      return <p data-figures>{`${counts.completed}/${counts.total} ${counts.pending}`}</p>;
    }
    const { container } = render(
      <>
        <Figures />
        <List />
      </>,
    );
    expect(Array.from(rowRenders).every((n) => n === 1)).toBe(true);

    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    await runBatch(state, kind, {}, deps(false));
    await later(null);
    await later(null);

    // Shown, then processing, then completed: every row was drawn while it
    // ran, and none more than a few times.
    const counts = Array.from(rowRenders);
    expect(Math.min(...counts)).toBeGreaterThanOrEqual(2);
    expect(Math.max(...counts)).toBeLessThanOrEqual(3);
    expect(listRenders).toBeLessThanOrEqual(3);
    expect(countRenders).toBeGreaterThan(ROWS);
    expect(countRenders).toBeLessThanOrEqual(2 * ROWS + 3);

    expect(container.querySelectorAll("[data-status=completed]").length).toBe(ROWS);
    expect(container.querySelector("[data-figures]")?.textContent).toBe(`${ROWS}/${ROWS} 0`);
    expect(state.counts).toMatchObject({
      completed: ROWS,
      pending: 0,
      completedOriginal: 100 * ROWS,
      completedCompressed: 40 * ROWS,
    });
  }, 120_000);

  it("writes the statistics once when an item starts and once when it ends", async () => {
    const items = 200;
    const state = emptyBatchState();
    setBatchRows(
      state,
      Array.from({ length: items }, (_, i) => ({
        path: `/in/${i}.png`,
        name: `${i}.png`,
        status: "pending" as const,
        progress: 0,
        originalSize: 100,
      })),
    );
    const before = statsStore.filesProcessed;
    let writes = 0;
    const unsubscribe = subscribe(statsStore, () => writes++);
    await runBatch(state, kind, {}, deps(true));
    await later(null);
    unsubscribe();
    expect(writes).toBe(2 * items);
    expect(statsStore.filesProcessed - before).toBe(items);
  });
});
