// The page shell script and window.desktopAssistant on top of it, with the test playing the native
// side of the message contract.

import { describe, expect, it } from "vitest";
import { createDesktopAssistant, type DesktopAssistant } from "../../src/bridge";
import { COMMAND_NAMES, SNAPSHOT_EVENT, type AssistantSnapshot } from "../../src/contract";
import { loadShell, settle } from "../support/shell_harness";

const RUNNING: AssistantSnapshot = { status: "running", autoLaunch: true, providers: ["codex"], configured: true };

describe("page shell", () => {
  it("posts each invoke as a JSON string with a fresh numeric id and settles it by id", async () => {
    const harness = loadShell();
    const first = harness.shell.invoke("get_snapshot", {});
    const second = harness.shell.invoke("set_auto_launch", { enabled: false });

    expect(harness.raw.every((text) => typeof text === "string")).toBe(true);
    expect(harness.posted).toEqual([
      { id: 1, cmd: "get_snapshot", args: {} },
      { id: 2, cmd: "set_auto_launch", args: { enabled: false } },
    ]);
    // Answers may come back in any order; each settles its own call.
    harness.answer(2, false, "无法写入自动启动项");
    harness.answer(1, true, RUNNING);
    await expect(first).resolves.toEqual(RUNNING);
    await expect(second).rejects.toBe("无法写入自动启动项");
  });

  it("ignores answers for unknown or already answered ids", async () => {
    const harness = loadShell();
    const call = harness.shell.invoke("open_logs", {});
    harness.answer(99, true, "stray");
    harness.answer(1, true, null);
    harness.answer(1, false, "late duplicate");
    await expect(call).resolves.toBeNull();
  });

  it("rejects with an error text when the native handler is missing", async () => {
    const harness = loadShell({ withHandler: false });
    await expect(harness.shell.invoke("get_snapshot", {})).rejects.toEqual(expect.stringContaining("orvex"));
  });

  it("is frozen and cannot be replaced by the page", () => {
    const harness = loadShell();
    const shell = harness.shell;
    expect(Object.isFrozen(shell)).toBe(true);
    // Test modules run in strict mode, where writing a read-only property throws.
    expect(() => {
      harness.window.__orvexShell = {};
    }).toThrow(TypeError);
    expect(harness.window.__orvexShell).toBe(shell);
  });

  it("registers a listener only after event:listen resolves and unregisters with event:unlisten", async () => {
    const harness = loadShell();
    const seen: unknown[] = [];
    const registering = harness.shell.listen(SNAPSHOT_EVENT, (payload) => seen.push(payload));
    expect(harness.posted).toEqual([{ id: 1, cmd: "event:listen", args: { event: SNAPSHOT_EVENT } }]);

    harness.emit(SNAPSHOT_EVENT, "before registration");
    harness.answer(1, true, null);
    const unlisten = await registering;
    harness.emit(SNAPSHOT_EVENT, RUNNING);
    harness.emit("some-other-event", "not for this handler");

    unlisten();
    unlisten();
    harness.emit(SNAPSHOT_EVENT, "after unlisten");
    expect(seen).toEqual([RUNNING]);
    expect(harness.posted.slice(1)).toEqual([{ id: 2, cmd: "event:unlisten", args: { event: SNAPSHOT_EVENT } }]);
  });

  it("rejects listen when the native side refuses it, and registers nothing", async () => {
    const harness = loadShell();
    const seen: unknown[] = [];
    const registering = harness.shell.listen(SNAPSHOT_EVENT, (payload) => seen.push(payload));
    harness.answer(1, false, "command event:listen not allowed");
    await expect(registering).rejects.toBe("command event:listen not allowed");
    harness.emit(SNAPSHOT_EVENT, RUNNING);
    expect(seen).toEqual([]);
  });

  it("delivers an event to every handler even when one of them throws", async () => {
    const harness = loadShell();
    const seen: string[] = [];
    const a = harness.shell.listen(SNAPSHOT_EVENT, () => {
      throw new Error("faulty handler");
    });
    const b = harness.shell.listen(SNAPSHOT_EVENT, () => seen.push("b"));
    harness.answer(1, true, null);
    harness.answer(2, true, null);
    await Promise.all([a, b]);
    harness.emit(SNAPSHOT_EVENT, RUNNING);
    expect(seen).toEqual(["b"]);
    expect(harness.consoleErrors).toHaveLength(1);
  });

  it("keeps two registrations of the same function apart", async () => {
    const harness = loadShell();
    const seen: unknown[] = [];
    const handler = (payload: unknown) => seen.push(payload);
    const first = harness.shell.listen(SNAPSHOT_EVENT, handler);
    const second = harness.shell.listen(SNAPSHOT_EVENT, handler);
    harness.answer(1, true, null);
    harness.answer(2, true, null);
    const [unlistenFirst] = await Promise.all([first, second]);
    unlistenFirst();
    harness.emit(SNAPSHOT_EVENT, "once");
    expect(seen).toEqual(["once"]);
  });
});

describe("window.desktopAssistant", () => {
  const cases: Array<[string, (a: DesktopAssistant) => Promise<unknown>, string, unknown]> = [
    ["getSnapshot", (a) => a.getSnapshot(), "get_snapshot", {}],
    ["connect", (a) => a.connect(), "connect_assistant", {}],
    ["start", (a) => a.start(), "start_assistant", {}],
    ["stop", (a) => a.stop(), "stop_assistant", {}],
    ["restart", (a) => a.restart(), "restart_assistant", {}],
    ["setAutoLaunch(true)", (a) => a.setAutoLaunch(true), "set_auto_launch", { enabled: true }],
    ["setAutoLaunch(false)", (a) => a.setAutoLaunch(false), "set_auto_launch", { enabled: false }],
    ["openWorkbench", (a) => a.openWorkbench(), "open_workbench", {}],
    ["openLogs", (a) => a.openLogs(), "open_logs", {}],
    ["copyDiagnostics", (a) => a.copyDiagnostics(), "copy_diagnostics", {}],
  ];

  it.each(cases)("%s sends %s with its arguments and resolves with the answer", async (_name, call, cmd, args) => {
    const harness = loadShell();
    const assistant = createDesktopAssistant(harness.shell);
    const result = call(assistant);
    expect(harness.posted).toEqual([{ id: 1, cmd, args }]);
    expect(COMMAND_NAMES).toContain(cmd);
    harness.answer(1, true, RUNNING);
    await expect(result).resolves.toEqual(RUNNING);
  });

  it("rejects a failed command with the message text", async () => {
    const harness = loadShell();
    const result = createDesktopAssistant(harness.shell).start();
    harness.answerNext("start_assistant", false, "本地助手启动时间过长，请打开日志后重试。");
    await expect(result).rejects.toBe("本地助手启动时间过长，请打开日志后重试。");
  });

  it("onSnapshot returns its stop function at once and follows the event until stopped", async () => {
    const harness = loadShell();
    const seen: unknown[] = [];
    const stop = createDesktopAssistant(harness.shell).onSnapshot((record) => seen.push(record));
    expect(typeof stop).toBe("function");
    harness.answerNext("event:listen", true, null);
    await settle();
    harness.emit(SNAPSHOT_EVENT, RUNNING);
    stop();
    harness.emit(SNAPSHOT_EVENT, { ...RUNNING, status: "stopped" });
    expect(seen).toEqual([RUNNING]);
    expect(harness.posted.map((m) => m.cmd)).toEqual(["event:listen", "event:unlisten"]);
  });

  it("onSnapshot stopped before registration completes unregisters once registration completes", async () => {
    const harness = loadShell();
    const seen: unknown[] = [];
    const stop = createDesktopAssistant(harness.shell).onSnapshot((record) => seen.push(record));
    stop();
    expect(harness.posted.map((m) => m.cmd)).toEqual(["event:listen"]);

    harness.answerNext("event:listen", true, null);
    await settle();
    harness.emit(SNAPSHOT_EVENT, RUNNING);
    expect(seen).toEqual([]);
    expect(harness.posted.map((m) => m.cmd)).toEqual(["event:listen", "event:unlisten"]);
    stop();
    expect(harness.posted).toHaveLength(2);
  });

  it("onSnapshot whose registration is refused stops without sending anything more", async () => {
    const harness = loadShell();
    const stop = createDesktopAssistant(harness.shell).onSnapshot(() => {});
    harness.answerNext("event:listen", false, "not allowed");
    await settle();
    stop();
    expect(harness.posted.map((m) => m.cmd)).toEqual(["event:listen"]);
  });
});
