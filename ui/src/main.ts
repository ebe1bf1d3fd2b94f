// Placeholder page until the real pages arrive: it shows what the bridge can
// do (app facts, picking, listing, showing local files, drops) and leaves the
// bridge within reach of the window tests.
import * as bridge from "./bridge";

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

const drops: string[][] = [];

function showDrop(paths: string[]) {
  drops.push(paths);
  for (const p of paths) {
    const li = document.createElement("li");
    li.className = "dropped";
    li.textContent = p;
    $("drops").appendChild(li);
  }
}

function showVideo(path: string) {
  const v = $<HTMLVideoElement>("player");
  v.src = bridge.toLocalFileUrl(path);
  return v.play();
}

function showImage(path: string) {
  $<HTMLImageElement>("picture").src = bridge.toLocalFileUrl(path);
}

async function listFolder(path: string) {
  const entries = await bridge.readDir(path);
  const ul = $("entries");
  ul.replaceChildren(
    ...entries.map((e) => {
      const li = document.createElement("li");
      li.textContent = e.isDirectory ? `${e.name}/` : e.name;
      return li;
    }),
  );
  return entries;
}

async function start() {
  try {
    const [name, version] = await Promise.all([
      bridge.invoke<string>("plugin:app|name"),
      bridge.invoke<string>("plugin:app|version"),
    ]);
    $("about").textContent = `${name} ${version}`;
  } catch (e) {
    $("about").textContent = "";
    console.warn("app facts unavailable:", e);
  }
  await bridge.listen<bridge.DragDropPayload>(bridge.DRAG_EVENTS.drop, (e) => showDrop(e.payload.paths));

  $("pick-video").addEventListener("click", async () => {
    const path = await bridge.openDialog({
      title: "Select video to compress",
      directory: false,
      multiple: false,
      filters: [{ name: "video", extensions: ["mp4", "mov", "mkv", "webm", "avi"] }],
    });
    if (typeof path === "string") await showVideo(path);
  });
  $("pick-folder").addEventListener("click", async () => {
    const path = await bridge.openDialog({ title: "Select a folder", directory: true, multiple: false });
    if (typeof path === "string") await listFolder(path);
  });
}

const ready = window.__VORLIN__ ? start() : Promise.resolve();

Object.assign(window, { vorlinPage: { bridge, drops, ready, showVideo, showImage, listFolder } });
