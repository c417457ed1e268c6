// The page's display rules: what each status word looks like, how tools are named, and which
// primary action a record offers. Pure functions of the record, so they are tested on their own.

import type { AssistantSnapshot } from "./contract";
import { fill, t } from "./i18n";
import { PLATFORM_WORDS } from "./platform";

export type Tone = "warning" | "info" | "success" | "error";

export interface StatusView {
  title: string;
  description: string;
  tone: Tone;
}

const STATUS_VIEWS: ReadonlyMap<string, StatusView> = new Map([
  ["unconfigured", { title: "这台电脑还没有连接", description: "连接后，Orvex Hub 才能在这台电脑上处理本地文件和项目。", tone: "warning" }],
  ["connecting", { title: "请在浏览器中完成连接", description: "选择要使用的工作区并批准，完成后这里会自动继续。", tone: "info" }],
  ["starting", { title: "正在启动本地助手", description: "正在检查本机 AI 工具和工作环境，通常只需要几秒钟。", tone: "info" }],
  ["running", { title: "这台电脑已准备好工作", description: "Orvex Hub 可以把需要本地文件或代码的任务安排到这里。", tone: "success" }],
  ["stopped", { title: "本地助手已停止", description: "配置仍然保留，重新启动后即可继续接收任务。", tone: "warning" }],
  ["error", { title: "本地助手需要处理", description: "连接或启动没有完成。可以重试，或打开日志查看诊断信息。", tone: "error" }],
]);

const UNKNOWN_WORD_LIMIT = 40;

// The worker's own status word is copied into the record unchanged, so a word the page does not
// know can arrive. It says so plainly, without guessing what the word means.
export function unknownStatusView(status: string): StatusView {
  // The word comes from outside; a runaway one must not push the actions out of the window. Cut
  // by code points so no surrogate pair is split.
  const chars = Array.from(status.trim());
  const word = chars.length > UNKNOWN_WORD_LIMIT ? `${chars.slice(0, UNKNOWN_WORD_LIMIT).join("")}\u2026` : chars.join("");
  return {
    title: t("本地助手状态未知"),
    description:
      word === ""
        ? t("本地助手报告了一个空的状态。状态更新后这里会自动刷新，也可以打开日志查看诊断信息。")
        : fill(t("本地助手报告的状态“{}”暂时无法识别。状态更新后这里会自动刷新，也可以打开日志查看诊断信息。"), word),
    tone: "info",
  };
}

export function statusView(status: string): StatusView {
  const view = STATUS_VIEWS.get(status);
  return view === undefined ? unknownStatusView(status) : { ...view, title: t(view.title), description: t(view.description) };
}

const PROVIDER_NAMES: ReadonlyMap<string, string> = new Map([
  ["claude_code", "Claude Code"],
  ["codex", "Codex"],
  ["copilot", "Copilot CLI"],
  ["opencode", "OpenCode"],
  ["openclaw", "OpenClaw"],
  ["hermes", "Hermes"],
  ["gemini", "Gemini"],
  ["pi", "Pi"],
  ["cursor_agent", "Cursor Agent"],
  ["codebuddy", "CodeBuddy"],
  ["kimi", "Kimi"],
  ["kiro", "Kiro CLI"],
]);

export function providerDisplayName(id: string): string {
  return PROVIDER_NAMES.get(id) ?? id;
}

export const PROVIDER_SEPARATOR = " \u00b7 ";

export function providerSummary(providers: readonly string[]): string {
  return providers.length === 0 ? t("暂未检测到") : providers.map(providerDisplayName).join(PROVIDER_SEPARATOR);
}

export type PrimaryCommand = "connect" | "start";

export interface PrimaryAction {
  label: string;
  enabled: boolean;
  command: PrimaryCommand | null;
}

export const BUSY_LABEL = t("正在处理\u2026");

// The primary button, evaluated on the record in this order. While a guarded action runs the
// button is disabled whatever the record says.
export function primaryAction(record: AssistantSnapshot, busy: boolean): PrimaryAction {
  const action = primaryActionFor(record);
  return busy ? { label: BUSY_LABEL, enabled: false, command: action.command } : action;
}

function primaryActionFor(record: AssistantSnapshot): PrimaryAction {
  const configured = record.configured === true;
  switch (record.status) {
    case "unconfigured":
      return { label: t("连接这台电脑"), enabled: true, command: "connect" };
    case "error":
      return configured
        ? { label: t("重新尝试"), enabled: true, command: "start" }
        : { label: t("重新连接"), enabled: true, command: "connect" };
    case "stopped":
      return { label: t("启动本地助手"), enabled: true, command: "start" };
    case "running":
      return { label: t("本地助手已在线"), enabled: false, command: null };
    case "connecting":
      return { label: t("等待浏览器确认"), enabled: false, command: null };
    default:
      return { label: t("正在启动"), enabled: false, command: null };
  }
}

export function workerNameText(record: AssistantSnapshot, fallback = PLATFORM_WORDS.workerNameFallback): string {
  const name = record.workerName;
  return typeof name === "string" && name !== "" ? name : fallback;
}

export function providersOf(record: AssistantSnapshot): readonly string[] {
  return Array.isArray(record.providers) ? record.providers.filter((id): id is string => typeof id === "string") : [];
}

export function errorText(record: AssistantSnapshot): string | null {
  const text = record.lastError;
  return typeof text === "string" && text !== "" ? text : null;
}
