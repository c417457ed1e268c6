// The built page for keyboard and screen-reader users, in a real browser: axe-core's checks in
// every state, the contrast of every text against the pixels actually behind it, and the focus
// through every press. Saves a screenshot of each state with the more actions open.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { ENGLISH } from "../../src/catalogue";
import type { AssistantSnapshot } from "../../src/contract";
import { SCREENSHOT_DIR } from "../support/paths";
import { usePageBrowser, waitForTitle } from "./page_browser";

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];

const { openPage } = usePageBrowser();

const base = { autoLaunch: true, providers: [] as string[] };
const ALL_TOOLS = ["claude_code", "codex", "copilot", "opencode", "openclaw", "hermes", "gemini", "pi", "cursor_agent", "codebuddy", "kimi", "kiro"];

const STATES: Array<{ name: string; title: string; record: AssistantSnapshot }> = [
  { name: "unconfigured", title: "这台电脑还没有连接", record: { status: "unconfigured", ...base } },
  { name: "connecting", title: "请在浏览器中完成连接", record: { status: "connecting", ...base, setupMessage: "请在浏览器中完成工作区授权。" } },
  { name: "starting", title: "正在启动本地助手", record: { status: "starting", ...base, configured: true } },
  { name: "running", title: "这台电脑已准备好工作", record: { status: "running", ...base, configured: true, workerName: "studio-mini", providers: ALL_TOOLS } },
  { name: "running-no-tools", title: "这台电脑已准备好工作", record: { status: "running", ...base, configured: true } },
  { name: "stopped", title: "本地助手已停止", record: { status: "stopped", ...base, configured: true } },
  { name: "error", title: "本地助手需要处理", record: { status: "error", ...base, configured: true, lastError: "本地助手启动时间过长，请打开日志后重试。" } },
  { name: "unknown", title: "本地助手状态未知", record: { status: "degraded", ...base, configured: true } },
];

// One line per axe violation: the rule and the elements it found.
async function axeViolations(page: Page): Promise<string[]> {
  return page.evaluate(async (tags) => {
    const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<{ violations: Array<{ id: string; nodes: Array<{ target: unknown[] }> }> }> } }).axe;
    const result = await axe.run(document, { runOnly: { type: "tag", values: tags } });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  }, AXE_TAGS);
}

// WCAG's contrast of every visible text node against each background pixel under it. axe cannot
// judge text over the page's grid, so the text is made transparent, the page photographed, and
// the text's own colour set against the worst pixel of its box. Text of a disabled control has no
// contrast requirement and is left out. One line per text below its threshold.
async function contrastFaults(page: Page): Promise<string[]> {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  const texts = await page.evaluate(() => {
    const found: Array<{ text: string; rgba: number[]; large: boolean; boxes: number[][] }> = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      const element = node.parentElement!;
      if (node.textContent!.trim() === "" || element.closest(":disabled") !== null || !element.checkVisibility({ visibilityProperty: true })) {
        continue;
      }
      const style = getComputedStyle(element);
      const rgba = style.color.match(/[\d.]+/g)!.map(Number);
      let alpha = rgba[3] ?? 1;
      for (let e: Element | null = element; e !== null; e = e.parentElement) {
        alpha *= Number(getComputedStyle(e).opacity);
      }
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      // Clipped to the element, so text cut off by an overflow is not measured against what lies
      // outside it.
      const clip = element.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(node);
      const boxes = Array.from(range.getClientRects()).map((r) => [
        Math.ceil(Math.max(r.left, clip.left) + scrollX),
        Math.ceil(Math.max(r.top, clip.top) + scrollY),
        Math.floor(Math.min(r.right, clip.right) + scrollX),
        Math.floor(Math.min(r.bottom, clip.bottom) + scrollY),
      ]);
      found.push({ text: node.textContent!.trim(), rgba: [rgba[0]!, rgba[1]!, rgba[2]!, alpha], large, boxes });
    }
    return found;
  });
  const hide = await page.addStyleTag({
    content: "* { color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; }",
  });
  const shot = await page.screenshot({ fullPage: true, animations: "disabled", caret: "hide" });
  await hide.evaluate((e) => (e as Element).remove());
  // Decoded by the page itself: a blob read by createImageBitmap needs nothing the policy forbids.
  return page.evaluate(
    async ({ png, texts }) => {
      const image = await createImageBitmap(new Blob([Uint8Array.from(atob(png), (c) => c.charCodeAt(0))], { type: "image/png" }));
      const canvas = new OffscreenCanvas(image.width, image.height);
      const draw = canvas.getContext("2d")!;
      draw.drawImage(image, 0, 0);
      const pixels = draw.getImageData(0, 0, image.width, image.height).data;
      const channel = (c: number) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      const luminance = (r: number, g: number, b: number) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
      const faults: string[] = [];
      for (const { text, rgba, large, boxes } of texts) {
        const [r, g, b, a] = rgba as [number, number, number, number];
        let worst = Infinity;
        let under = "";
        for (const [left, top, right, bottom] of boxes as Array<[number, number, number, number]>) {
          for (let y = top; y < bottom; y += 1) {
            for (let x = left; x < right; x += 1) {
              const i = (y * image.width + x) * 4;
              const [br, bg, bb] = [pixels[i]!, pixels[i + 1]!, pixels[i + 2]!];
              const fore = luminance(r * a + br * (1 - a), g * a + bg * (1 - a), b * a + bb * (1 - a));
              const back = luminance(br, bg, bb);
              const ratio = (Math.max(fore, back) + 0.05) / (Math.min(fore, back) + 0.05);
              if (ratio < worst) {
                worst = ratio;
                under = `rgb(${br}, ${bg}, ${bb})`;
              }
            }
          }
        }
        const needed = large ? 3 : 4.5;
        if (worst < needed) {
          faults.push(`"${text.slice(0, 24)}" rgb(${r}, ${g}, ${b}) on ${under}: ${worst.toFixed(2)}:1 < ${needed}:1`);
        }
      }
      return faults;
    },
    { png: shot.toString("base64"), texts },
  );
}

describe("every state, both colour schemes, wide and narrow, both languages", () => {
  const layouts = (["zh-CN", "en"] as const).flatMap((language) =>
    (["light", "dark"] as const).flatMap((scheme) => [760, 680].map((width) => ({ language, scheme, width }))),
  );

  it.each(layouts)("$language, $scheme at $width px: no axe violation, every text readable on what is behind it", async ({ language, scheme, width }) => {
    const { page, problems } = await openPage(
      { record: STATES[0]!.record },
      { colorScheme: scheme, width, language, initScripts: [AXE_SOURCE] },
    );
    const found: Record<string, string[]> = {};
    for (const state of STATES) {
      await page.evaluate((record) => window.__standIn.emit(record), state.record);
      await waitForTitle(page, language === "en" ? (ENGLISH.get(state.title) ?? state.title) : state.title);
      await page.evaluate(() => document.querySelector<HTMLDetailsElement>("details.more-actions")!.setAttribute("open", ""));
      const shot = `page-${language === "en" ? "en-" : ""}${scheme}-${width}-${state.name}-more.png`;
      await page.screenshot({ path: path.join(SCREENSHOT_DIR, shot), fullPage: true });
      const faults = [...(await axeViolations(page)), ...(await contrastFaults(page))];
      if (faults.length > 0) {
        found[state.name] = faults;
      }
    }
    expect(found).toEqual({});
    expect(problems).toEqual([]);
    expect(await page.evaluate(() => window.__cspViolations)).toEqual([]);
    await page.close();
  });
});

// The focused element as the tests name it: the heading, the box, or a button's label; "body"
// when the focus is lost. ring: the focus is drawn.
function focused(page: Page) {
  return page.evaluate(async () => {
    // Chromium drops the focus of a control disabled under it at the next frame, not at once.
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const element = document.activeElement;
    if (element === null || element === document.body) {
      return { on: "body", ring: false };
    }
    const on = element.tagName === "H1" ? "heading" : element.tagName === "INPUT" ? "box" : element.textContent;
    return { on, ring: element.matches(":focus-visible") && getComputedStyle(element).outlineStyle === "solid" };
  });
}

async function tabTo(page: Page, target: string) {
  for (let presses = 0; presses < 12; presses += 1) {
    await page.keyboard.press("Tab");
    if ((await focused(page)).on === target) {
      return;
    }
  }
  throw new Error(`${target} is not reachable with Tab`);
}

const RECORDS = Object.fromEntries(STATES.map((s) => [s.name, s.record]));
const TITLES = Object.fromEntries(STATES.map((s) => [s.name, s.title]));

describe("keyboard", () => {
  it.each([
    { state: "unconfigured", order: ["连接这台电脑", "打开网页工作台", "更多操作", "box", "打开日志", "复制诊断"] },
    { state: "stopped", order: ["启动本地助手", "打开网页工作台", "更多操作", "box", "重新启动", "打开日志", "复制诊断"] },
    { state: "running", order: ["打开网页工作台", "更多操作", "box", "重新启动", "停止本地助手", "打开日志", "复制诊断"] },
  ])("$state: Tab walks every action in reading order, each with its focus ring", async ({ state, order }) => {
    const { page } = await openPage({ record: RECORDS[state]! });
    await waitForTitle(page, TITLES[state]!);
    const walked: Array<{ on: string | null; ring: boolean }> = [];
    for (let presses = 0; presses < 12; presses += 1) {
      await page.keyboard.press("Tab");
      const now = await focused(page);
      if (now.on === "body" || now.on === walked[0]?.on) {
        break;
      }
      walked.push(now);
      if (now.on === "更多操作") {
        await page.keyboard.press("Enter");
      }
    }
    expect(walked).toEqual(order.map((on) => ({ on, ring: true })));
    await page.close();
  });

  // Each action pressed from the keyboard: the command it sends, where the focus is while the
  // answer is pending (or once an event changed the page under it) and after the answer.
  it.each([
    { how: "pressed", press: "连接这台电脑", from: "unconfigured", cmd: "connect_assistant", then: "connecting", focus: "heading" },
    { how: "pressed", press: "启动本地助手", from: "stopped", cmd: "start_assistant", then: "running", focus: "heading" },
    { how: "pressed", press: "重新尝试", from: "error", cmd: "start_assistant", then: "starting", focus: "heading" },
    { how: "pressed", press: "重新启动", from: "running", cmd: "restart_assistant", then: "starting", focus: "打开日志" },
    { how: "pressed", press: "停止本地助手", from: "running", cmd: "stop_assistant", then: "stopped", focus: "打开日志" },
    { how: "pressed", press: "打开网页工作台", from: "running", cmd: "open_workbench", focus: "打开网页工作台" },
    { how: "pressed", press: "打开日志", from: "stopped", cmd: "open_logs", focus: "打开日志" },
    { how: "pressed", press: "box", key: "Space", from: "stopped", cmd: "set_auto_launch", focus: "box" },
    { how: "pressed", press: "复制诊断", from: "stopped", cmd: "copy_diagnostics", focus: "诊断已复制", announced: "诊断已复制" },
    { how: "then an event", press: "启动本地助手", from: "stopped", event: "running", focus: "heading" },
    { how: "then an event", press: "停止本地助手", from: "running", event: "stopped", focus: "打开日志" },
    { how: "then an event", press: "重新启动", from: "stopped", event: "unconfigured", focus: "打开日志" },
  ])("$from: $press $how, the focus stays on the page, on $focus", async (c) => {
    const hold = c.then === undefined ? [] : [c.cmd!];
    const { page } = await openPage({ record: RECORDS[c.from]!, hold });
    await waitForTitle(page, TITLES[c.from]!);
    if (!["连接这台电脑", "启动本地助手", "重新尝试", "打开网页工作台"].includes(c.press)) {
      await tabTo(page, "更多操作");
      await page.keyboard.press("Enter");
    }
    await tabTo(page, c.press);
    if (c.event === undefined) {
      await page.keyboard.press(c.key ?? "Enter");
      await page.waitForFunction((cmd) => window.__standIn.calls.some((call) => call.cmd === cmd), c.cmd);
    } else {
      await page.evaluate((record) => window.__standIn.emit(record), RECORDS[c.event]!);
      await waitForTitle(page, TITLES[c.event]!);
    }
    expect(await focused(page)).toEqual({ on: c.focus, ring: true });
    if (c.then !== undefined) {
      await page.evaluate(
        ({ cmd, record }) => {
          window.__standIn.record = record;
          window.__standIn.release(cmd);
        },
        { cmd: c.cmd!, record: RECORDS[c.then]! },
      );
      await waitForTitle(page, TITLES[c.then]!);
      expect(await focused(page)).toEqual({ on: c.focus, ring: true });
    }
    if (c.announced !== undefined) {
      await page.waitForFunction((text) => document.querySelector("[aria-live]")?.textContent?.includes(text), c.announced);
    }
    await page.close();
  });
});

describe("long readout values", () => {
  it.each([760, 680])("at %i px every tool and a long device name are on screen in full, not behind an ellipsis", async (width) => {
    const workerName = "build-server-in-the-second-floor-lab.corp.example.com";
    const { page } = await openPage({ record: { ...RECORDS.running!, workerName } }, { width });
    await waitForTitle(page, TITLES.running!);
    const values = await page.evaluate(() =>
      Array.from(document.querySelectorAll<HTMLElement>(".readout-value")).map((value) => {
        const box = value.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(value);
        const text = range.getBoundingClientRect();
        const inside = text.left >= box.left && text.right <= box.right && text.top >= box.top && text.bottom <= box.bottom;
        return { text: value.textContent, shown: inside && value.scrollWidth <= value.clientWidth };
      }),
    );
    expect(values).toEqual([
      { text: workerName, shown: true },
      { text: "Claude Code · Codex · Copilot CLI · OpenCode · OpenClaw · Hermes · Gemini · Pi · Cursor Agent · CodeBuddy · Kimi · Kiro CLI", shown: true },
    ]);
    await page.screenshot({ path: path.join(SCREENSHOT_DIR, `page-light-${width}-long-readout.png`), fullPage: true });
    await page.close();
  });
});
