// The display rules: status panels, tool names and the primary action table.

import { describe, expect, it } from "vitest";
import type { AssistantSnapshot } from "../../src/contract";
import { PAGE_PLATFORM, PLATFORM_WORDS, platformWords } from "../../src/platform";
import { BUSY_LABEL, primaryAction, providerSummary, statusView, workerNameText } from "../../src/rules";

const record = (status: string, extra: Partial<AssistantSnapshot> = {}): AssistantSnapshot => ({
  status,
  autoLaunch: true,
  providers: [],
  ...extra,
});

describe("primary action", () => {
  const table: Array<[string, AssistantSnapshot, string, boolean, "connect" | "start" | null]> = [
    ["unconfigured", record("unconfigured"), "连接这台电脑", true, "connect"],
    ["unconfigured even if configured is set", record("unconfigured", { configured: true }), "连接这台电脑", true, "connect"],
    ["error, configured absent", record("error"), "重新连接", true, "connect"],
    ["error, configured true", record("error", { configured: true }), "重新尝试", true, "start"],
    ["stopped", record("stopped", { configured: true }), "启动本地助手", true, "start"],
    ["running", record("running", { configured: true }), "本地助手已在线", false, null],
    ["connecting", record("connecting"), "等待浏览器确认", false, null],
    ["starting", record("starting", { configured: true }), "正在启动", false, null],
    ["a word outside the six", record("paused", { configured: true }), "正在启动", false, null],
    ["an empty word", record(""), "正在启动", false, null],
    ["a word that differs in case", record("Running"), "正在启动", false, null],
  ];

  it.each(table)("%s", (_name, current, label, enabled, command) => {
    expect(primaryAction(current, false)).toEqual({ label, enabled, command });
  });

  it("is disabled and reads 正在处理… while busy, whatever the record says", () => {
    for (const [, current] of table) {
      const action = primaryAction(current, true);
      expect(action.label).toBe(BUSY_LABEL);
      expect(action.enabled).toBe(false);
    }
    expect(BUSY_LABEL).toBe("正在处理\u2026");
  });
});

describe("status panel", () => {
  it.each([
    ["unconfigured", "这台电脑还没有连接", "warning"],
    ["connecting", "请在浏览器中完成连接", "info"],
    ["starting", "正在启动本地助手", "info"],
    ["running", "这台电脑已准备好工作", "success"],
    ["stopped", "本地助手已停止", "warning"],
    ["error", "本地助手需要处理", "error"],
  ])("%s shows %s with tone %s", (status, title, tone) => {
    expect(statusView(status)).toMatchObject({ title, tone });
  });

  it.each(["paused", "", "constructor", "__proto__", "toString"])(
    "an unknown word %j gets the neutral panel",
    (status) => {
      const view = statusView(status);
      expect(view.title).toBe("本地助手状态未知");
      expect(view.tone).toBe("info");
      expect(view.description).toContain("打开日志");
    },
  );

  it("names the unknown word in the description, shortened when it runs long", () => {
    expect(statusView("degraded").description).toContain("“degraded”");
    expect(statusView("x".repeat(5000)).description).toContain(`“${"x".repeat(40)}\u2026”`);
  });
});

describe("tool names", () => {
  it("shows every known id by its name, in the order reported", () => {
    const ids = ["claude_code", "codex", "copilot", "opencode", "openclaw", "hermes", "gemini", "pi", "cursor_agent", "codebuddy", "kimi", "kiro"];
    expect(providerSummary(ids)).toBe(
      "Claude Code · Codex · Copilot CLI · OpenCode · OpenClaw · Hermes · Gemini · Pi · Cursor Agent · CodeBuddy · Kimi · Kiro CLI",
    );
  });

  it("shows an unknown id as sent, including names of object built-ins", () => {
    expect(providerSummary(["claude_code", "my_tool"])).toBe("Claude Code \u00b7 my_tool");
    expect(providerSummary(["constructor", "__proto__", "Codex"])).toBe("constructor · __proto__ · Codex");
  });

  it("says none were found for an empty list", () => {
    expect(providerSummary([])).toBe("暂未检测到");
  });
});

describe("worker name", () => {
  it.each([
    [undefined, "这台电脑"],
    ["", "这台电脑"],
    ["studio-mini", "studio-mini"],
  ])("%j is shown as %s on this (Linux) build", (workerName, shown) => {
    const current = workerName === undefined ? record("running") : record("running", { workerName });
    expect(workerNameText(current)).toBe(shown);
  });

  it("falls back to the Mac's own word on a macOS build", () => {
    const words = platformWords("macos");
    expect(workerNameText(record("running", { workerName: "" }), words.workerNameFallback)).toBe("这台 Mac");
    expect(workerNameText(record("running", { workerName: "studio-mini" }), words.workerNameFallback)).toBe("studio-mini");
  });
});

describe("platform words", () => {
  it.each([
    ["macos", "这台 Mac", "关闭窗口后，本地助手会继续在菜单栏运行。"],
    ["linux", "这台电脑", "关闭窗口后，本地助手会继续在系统托盘运行。"],
  ] as const)("a %s build says %s and its footer names where the app stays", (platform, fallback, footer) => {
    expect(platformWords(platform)).toEqual({ workerNameFallback: fallback, footer });
  });

  it("is the Linux set in the build these tests run", () => {
    expect(PAGE_PLATFORM).toBe("linux");
    expect(PLATFORM_WORDS).toEqual(platformWords("linux"));
  });
});
