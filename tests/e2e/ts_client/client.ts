// A client of the helper service written from docs/openapi.yaml alone, as a
// desktop client's developer would: the types come from openapi-typescript
// (generated/api.d.ts), the calls go through openapi-fetch. It checks the
// answers it relies on and prints what it saw as one JSON line; the e2e
// suite (test_ts_client.py) runs it against the built service.
//
//   node out/client.js http://127.0.0.1:PORT STORE_DIR
import createClient from "openapi-fetch";
import WebSocket from "ws";

import type { components, paths } from "./generated/api.js";

type ProcessMessage = components["schemas"]["ProcessMessage"];

const [baseArg, storeArg] = process.argv.slice(2);
if (!baseArg || !storeArg) throw new Error("usage: client.js BASE_URL STORE_DIR");
const base: string = baseArg;
const storeDir: string = storeArg;

const api = createClient<paths>({ baseUrl: base });

function expect(ok: boolean, what: string, seen: unknown): void {
  if (!ok) throw new Error(`${what}: ${JSON.stringify(seen)}`);
}

async function health(): Promise<string> {
  const { data, error, response } = await api.GET("/health");
  expect(response.status === 200 && data !== undefined, "GET /health", error);
  // data.data is typed by the document: status is the literal "healthy".
  const status: "healthy" = data!.data.status;
  return status;
}

async function store(): Promise<unknown> {
  const init = await api.POST("/store/init", { body: { dataDir: storeDir } });
  expect(init.data?.data.dataDir === storeDir, "POST /store/init", init.error);
  const set = await api.PUT("/store/set", {
    body: { key: "settings.ui", value: { theme: "dark", size: 3 } },
  });
  // (openapi-fetch's answer types drop a property typed only null, such as
  // this answer's data, so only the status is looked at.)
  expect(set.response.status === 200 && set.error === undefined, "PUT /store/set", set.error);
  const got = await api.POST("/store/get", { body: { key: "settings.ui.theme" } });
  expect(got.response.status === 200, "POST /store/get", got.error);
  // An answer the document lists as an error arrives typed in `error`.
  const missing = await api.POST("/store/get", { body: { key: "settings.nothing" } });
  expect(missing.error?.code === 404, "POST /store/get of a missing key", missing.data);
  return { theme: got.data?.data, missing: missing.error?.message };
}

// Subscribes first (so no line is missed), then starts the child, and
// collects its messages up to the exit.
async function processWithStream(): Promise<ProcessMessage[]> {
  const id = "ts-client";
  const ws = new WebSocket(`${base.replace(/^http/, "ws")}/process/${id}/ws`);
  const messages: ProcessMessage[] = [];
  const ended = new Promise<ProcessMessage[]>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no exit message in 30 s")), 30_000);
    ws.on("message", (raw) => {
      const message = JSON.parse(raw.toString()) as ProcessMessage;
      messages.push(message);
      if (message.type === "exit") {
        clearTimeout(timer);
        ws.close();
        resolve(messages);
      }
    });
    ws.on("error", reject);
  });
  await new Promise<void>((resolve, reject) => {
    ws.once("open", () => resolve());
    ws.once("error", reject);
  });
  const started = await api.POST("/process/start", {
    body: { name: id, command: "sh", args: ["-c", "echo one; echo two >&2; exit 3"] },
  });
  expect(started.data?.data.processId === id, "POST /process/start", started.error);
  return ended;
}

const result = {
  health: await health(),
  store: await store(),
  messages: (await processWithStream()).map((m) => ({
    type: m.type,
    data: m.data,
    exitCode: m.exitCode,
  })),
};
console.log(JSON.stringify(result));
