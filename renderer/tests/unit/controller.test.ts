// The page's state rules (busy, copy label, record replacement), driven through the real shell
// script and bridge with the test answering as the native side.

import { afterEach, describe, expect, it, vi } from "vitest";
import { createDesktopAssistant } from "../../src/bridge";
import { SNAPSHOT_EVENT, type AssistantSnapshot } from "../../src/contract";
import { COPIED_MS, INITIAL_RECORD, createPageController } from "../../src/controller";
import { loadShell, settle } from "../support/shell_harness";

const STOPPED: AssistantSnapshot = { status: "stopped", autoLaunch: true, providers: [], configured: true };
const STARTING: AssistantSnapshot = { ...STOPPED, status: "starting" };
const RUNNING: AssistantSnapshot = { ...STOPPED, status: "running", providers: ["codex"], workerName: "studio" };

function setUp() {
  const harness = loadShell();
  const controller = createPageController(createDesktopAssistant(harness.shell));
  const commands = () => harness.posted.map((m) => m.cmd);
  return { harness, controller, commands };
}

// Brings the controller to a given record through a real get_snapshot answer.
async function startWith(record: AssistantSnapshot) {
  const setup = setUp();
  setup.controller.start();
  setup.harness.answerNext("get_snapshot", true, record);
  setup.harness.answerNext("event:listen", true, null);
  await settle();
  expect(setup.controller.getState().record).toEqual(record);
  return setup;
}

afterEach(() => {
  vi.useRealTimers();
});

describe("start-up", () => {
  it("shows the initial record until the first answer, then follows get_snapshot and events in arrival order", async () => {
    const { harness, controller, commands } = setUp();
    expect(controller.getState()).toEqual({ record: INITIAL_RECORD, busy: false, copied: false });

    const stop = controller.start();
    expect(commands()).toEqual(["get_snapshot", "event:listen"]);
    harness.answerNext("event:listen", true, null);
    await settle();
    harness.emit(SNAPSHOT_EVENT, STARTING);
    expect(controller.getState().record).toEqual(STARTING);
    // The get_snapshot answer arrives after the event: it wins, whole, with no merging.
    harness.answerNext("get_snapshot", true, STOPPED);
    await settle();
    expect(controller.getState().record).toEqual(STOPPED);

    stop();
    harness.emit(SNAPSHOT_EVENT, RUNNING);
    expect(controller.getState().record).toEqual(STOPPED);
  });

  it("keeps the initial state when the first get_snapshot fails, until an event brings a record", async () => {
    const { harness, controller } = setUp();
    controller.start();
    harness.answerNext("get_snapshot", false, "桌面状态尚未初始化");
    harness.answerNext("event:listen", true, null);
    await settle();
    expect(controller.getState().record).toBe(INITIAL_RECORD);
    harness.emit(SNAPSHOT_EVENT, RUNNING);
    expect(controller.getState().record).toEqual(RUNNING);
  });

  it("drops payloads that are not records", async () => {
    const { harness, controller } = await startWith(STOPPED);
    for (const payload of [null, "running", 42, [], { autoLaunch: true }, { status: 7 }]) {
      harness.emit(SNAPSHOT_EVENT, payload);
    }
    expect(controller.getState().record).toEqual(STOPPED);
  });
});

describe("refreshes that show nothing new", () => {
  it("a record that differs only in fields the view does not read is kept without a redraw", async () => {
    const { harness, controller } = await startWith({ ...RUNNING, uptimeMs: 1000 });
    const draws = vi.fn();
    controller.subscribe(draws);
    const refreshed = { ...RUNNING, providers: [...RUNNING.providers], uptimeMs: 4000, setupMessage: "x" };
    harness.emit(SNAPSHOT_EVENT, refreshed);
    expect(draws).not.toHaveBeenCalled();
    // Still the latest record, whole.
    expect(controller.getState().record).toEqual(refreshed);
  });

  it.each([
    ["status", { status: "stopped" }],
    ["configured", { configured: undefined }],
    ["autoLaunch", { autoLaunch: false }],
    ["providers", { providers: ["codex", "kimi"] }],
    ["providers order", { providers: ["kimi"] }],
    ["workerName", { workerName: "laptop" }],
    ["lastError", { lastError: "连接中断" }],
  ] as Array<[string, Partial<AssistantSnapshot>]>)("a change in %s is drawn", async (_name, change) => {
    const { harness, controller } = await startWith({ ...RUNNING, uptimeMs: 1000 });
    const draws = vi.fn();
    controller.subscribe(draws);
    const changed = { ...RUNNING, uptimeMs: 4000, ...change };
    harness.emit(SNAPSHOT_EVENT, changed);
    expect(draws).toHaveBeenCalledTimes(1);
    expect(controller.getState().record).toEqual(changed);
  });
});

describe("guarded actions", () => {
  it("two quick presses of the primary button send one command", async () => {
    const { harness, controller, commands } = await startWith(STOPPED);
    controller.pressPrimary();
    controller.pressPrimary();
    expect(commands().filter((c) => c === "start_assistant")).toHaveLength(1);
    expect(controller.getState().busy).toBe(true);

    harness.answerNext("start_assistant", true, RUNNING);
    await settle();
    expect(controller.getState()).toMatchObject({ busy: false, record: RUNNING });
  });

  it("drops every other guarded request while one runs, and takes them again afterwards", async () => {
    const { harness, controller, commands } = await startWith({ ...RUNNING, autoLaunch: true });
    controller.restart();
    controller.stop();
    controller.setAutoLaunch(false);
    controller.pressPrimary();
    expect(commands().slice(2)).toEqual(["restart_assistant"]);
    expect(controller.getState().record.autoLaunch).toBe(true);

    harness.answerNext("restart_assistant", true, RUNNING);
    await settle();
    controller.setAutoLaunch(false);
    expect(harness.posted.at(-1)).toMatchObject({ cmd: "set_auto_launch", args: { enabled: false } });
  });

  it("a rejection clears busy and keeps the record", async () => {
    const { harness, controller } = await startWith(STOPPED);
    controller.pressPrimary();
    harness.answerNext("start_assistant", false, "spawn failed");
    await settle();
    expect(controller.getState()).toMatchObject({ busy: false, record: STOPPED });
  });

  it("the action's own result replaces a record an event delivered meanwhile", async () => {
    const { harness, controller } = await startWith(STOPPED);
    controller.pressPrimary();
    harness.emit(SNAPSHOT_EVENT, STARTING);
    expect(controller.getState()).toMatchObject({ busy: true, record: STARTING });
    harness.answerNext("start_assistant", true, RUNNING);
    await settle();
    expect(controller.getState()).toMatchObject({ busy: false, record: RUNNING });
  });

  it.each([
    ["unconfigured", { status: "unconfigured", autoLaunch: true, providers: [] }, "connect_assistant"],
    ["error without a profile", { status: "error", autoLaunch: true, providers: [], lastError: "x" }, "connect_assistant"],
    ["error with a profile", { ...STOPPED, status: "error" }, "start_assistant"],
    ["stopped", STOPPED, "start_assistant"],
  ] as Array<[string, AssistantSnapshot, string]>)("the primary button on %s sends %s", async (_name, record, cmd) => {
    const { controller, commands } = await startWith(record);
    controller.pressPrimary();
    expect(commands().slice(2)).toEqual([cmd]);
  });

  it.each([["running", RUNNING], ["starting", STARTING], ["connecting", { ...STOPPED, status: "connecting" }], ["unknown", { ...STOPPED, status: "paused" }]])(
    "the disabled primary button on %s sends nothing and does not become busy",
    async (_name, record) => {
      const { controller, commands } = await startWith(record as AssistantSnapshot);
      controller.pressPrimary();
      expect(commands()).toHaveLength(2);
      expect(controller.getState().busy).toBe(false);
    },
  );
});

describe("unguarded actions", () => {
  it("run during a guarded action and never touch busy or the record", async () => {
    const { harness, controller, commands } = await startWith(STOPPED);
    controller.pressPrimary();
    controller.openWorkbench();
    controller.openLogs();
    expect(commands().slice(2)).toEqual(["start_assistant", "open_workbench", "open_logs"]);
    harness.answerNext("open_workbench", false, "无效的外部地址");
    harness.answerNext("open_logs", true, null);
    await settle();
    expect(controller.getState()).toMatchObject({ busy: true, record: STOPPED });
  });

  it("the copy label shows for 2 s after each success, timers not restarted; a failure changes nothing", async () => {
    vi.useFakeTimers();
    const { harness, controller } = await startWith(STOPPED);

    controller.copyDiagnostics();
    harness.answerNext("copy_diagnostics", false, "clipboard unavailable");
    await settle();
    expect(controller.getState().copied).toBe(false);

    controller.copyDiagnostics();
    harness.answerNext("copy_diagnostics", true, null);
    await settle();
    expect(controller.getState().copied).toBe(true);

    await vi.advanceTimersByTimeAsync(1500);
    controller.copyDiagnostics();
    harness.answerNext("copy_diagnostics", true, null);
    await settle();
    expect(controller.getState().copied).toBe(true);

    // 2 s after the first success the label returns, though the second was only 0.5 s ago.
    await vi.advanceTimersByTimeAsync(COPIED_MS - 1500);
    expect(controller.getState().copied).toBe(false);
    // The second success's timer still runs out later and leaves the label as it is.
    await vi.advanceTimersByTimeAsync(1500);
    expect(controller.getState().copied).toBe(false);
  });
});
