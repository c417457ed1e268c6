// The built page in a real browser (see page_browser.ts): each state, the actions, layout, the
// policy. Saves screenshots of each state to artifacts/screenshots.

import { readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { AssistantSnapshot } from "../../src/contract";
import { DIST_DIR, SCREENSHOT_DIR } from "../support/paths";
import { calls, usePageBrowser, waitForTitle } from "./page_browser";
import { CSP_HEADER } from "./static_server";
import { ENGLISH } from "../../src/catalogue";

const CSP_META = `${CSP_HEADER};`;
const { openPage } = usePageBrowser();

// What the page shows, read from the DOM.
function readPage(page: Page) {
  return page.evaluate(() => {
    const one = (selector: string) => document.querySelector(selector);
    const text = (selector: string) => one(selector)?.textContent ?? null;
    const primary = one(".button--primary") as HTMLButtonElement;
    const secondary = one(".button--secondary") as HTMLButtonElement;
    return {
      panelClass: one(".status-panel")?.className,
      dotClass: one(".status-dot")?.className,
      title: text(".status-heading h1"),
      description: text(".status-heading p"),
      error: text(".error-message"),
      readout: Array.from(document.querySelectorAll(".runtime-readout > *")).map((cell) => [
        cell.querySelector(".readout-label")?.textContent,
        cell.querySelector("dd")?.textContent,
      ]),
      note: text(".provider-note"),
      primary: [primary.textContent, primary.disabled],
      secondary: [secondary.textContent, secondary.disabled],
      utilities: Array.from(document.querySelectorAll<HTMLButtonElement>(".utility-actions button")).map((b) => b.textContent),
      autoLaunch: (one(".toggle-row input") as HTMLInputElement).checked,
    };
  });
}

const base = { autoLaunch: true, providers: [] as string[] };
const TIMEOUT_ERROR = "本地助手启动时间过长，请打开日志后重试。";
const NO_TOOLS_NOTE = "本地助手已经在线，但还没有检测到可执行的 AI 工具。可以先打开网页教程完成安装。";

describe("built files", () => {
  it("index.html holds exactly the head the page needs, one script, one stylesheet, an empty root", () => {
    const html = readFileSync(path.join(DIST_DIR, "index.html"), "utf8");
    const head = /<head>([\s\S]*)<\/head>/.exec(html)?.[1] ?? "";
    const tags = head.match(/<[a-z]+\b[^>]*>/g) ?? [];
    expect(html).toMatch(/^<!doctype html>\s*<html lang="zh-CN">/i);
    expect(tags).toHaveLength(6);
    expect(tags).toContain('<meta charset="UTF-8" />');
    expect(tags).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(tags).toContain(`<meta http-equiv="Content-Security-Policy" content="${CSP_META}" />`);
    expect(tags).toContain("<title>");
    expect(head).toContain("<title>Orvex Hub</title>");
    const scripts = html.match(/<script\b[^>]*>[\s\S]*?<\/script>/g) ?? [];
    expect(scripts).toHaveLength(1);
    expect(scripts[0]).toMatch(/^<script type="module" crossorigin src="\/assets\/[\w-]+\.js"><\/script>$/);
    expect(tags.filter((t) => t.startsWith("<link"))).toEqual([expect.stringMatching(/^<link rel="stylesheet" crossorigin href="\/assets\/[\w-]+\.css">$/)]);
    expect(/<body>([\s\S]*)<\/body>/.exec(html)?.[1]?.trim()).toBe('<div id="root"></div>');
  });

  it("has one script and one stylesheet, no eval, and stays under 40 KB", () => {
    const assets = readdirSync(path.join(DIST_DIR, "assets"));
    const scripts = assets.filter((f) => f.endsWith(".js"));
    const styles = assets.filter((f) => f.endsWith(".css"));
    expect(scripts).toHaveLength(1);
    expect(styles).toHaveLength(1);
    const script = readFileSync(path.join(DIST_DIR, "assets", scripts[0]!), "utf8");
    expect(script).not.toMatch(/\beval\s*\(|\bnew\s+Function\b|\bFunction\s*\(/);
    const bytes = [...scripts, ...styles].reduce((sum, f) => sum + statSync(path.join(DIST_DIR, "assets", f)).size, 0);
    console.log(`page script + stylesheet: ${bytes} bytes (${(bytes / 1024).toFixed(1)} KB)`);
    expect(bytes).toBeLessThan(40 * 1024);
  });
});

describe("status panels", () => {
  const cases: Array<{
    shot: string;
    record: AssistantSnapshot;
    title: string;
    tone: string;
    primary: [string, boolean];
    error?: string;
    readout?: string[][];
    note?: boolean;
    utilities: string[];
  }> = [
    {
      shot: "unconfigured",
      record: { status: "unconfigured", ...base },
      title: "这台电脑还没有连接",
      tone: "warning",
      primary: ["连接这台电脑", false],
      utilities: ["打开日志", "复制诊断"],
    },
    {
      shot: "connecting",
      record: { status: "connecting", ...base, setupMessage: "请在浏览器中完成工作区授权。" },
      title: "请在浏览器中完成连接",
      tone: "info",
      primary: ["等待浏览器确认", true],
      utilities: ["打开日志", "复制诊断"],
    },
    {
      shot: "starting",
      record: { status: "starting", ...base, configured: true },
      title: "正在启动本地助手",
      tone: "info",
      primary: ["正在启动", true],
      utilities: ["重新启动", "打开日志", "复制诊断"],
    },
    {
      shot: "running-tools",
      record: { status: "running", ...base, configured: true, workerName: "studio-mini", uptimeMs: 1234, providers: ["claude_code", "codex", "my_tool"] },
      title: "这台电脑已准备好工作",
      tone: "success",
      primary: ["本地助手已在线", true],
      readout: [["运行设备", "studio-mini"], ["可用 AI 工具", "Claude Code · Codex · my_tool"]],
      utilities: ["重新启动", "停止本地助手", "打开日志", "复制诊断"],
    },
    {
      shot: "running-no-tools",
      record: { status: "running", ...base, configured: true, workerName: "" },
      title: "这台电脑已准备好工作",
      tone: "success",
      primary: ["本地助手已在线", true],
      readout: [["运行设备", "这台电脑"], ["可用 AI 工具", "暂未检测到"]],
      note: true,
      utilities: ["重新启动", "停止本地助手", "打开日志", "复制诊断"],
    },
    {
      shot: "stopped",
      record: { status: "stopped", ...base, configured: true, lastError: "" },
      title: "本地助手已停止",
      tone: "warning",
      primary: ["启动本地助手", false],
      utilities: ["重新启动", "打开日志", "复制诊断"],
    },
    {
      shot: "error",
      record: { status: "error", ...base, configured: true, lastError: TIMEOUT_ERROR },
      title: "本地助手需要处理",
      tone: "error",
      primary: ["重新尝试", false],
      error: TIMEOUT_ERROR,
      utilities: ["重新启动", "打开日志", "复制诊断"],
    },
    {
      shot: "error-unconfigured",
      record: { status: "error", ...base, lastError: "授权没有完成，请重新连接。" },
      title: "本地助手需要处理",
      tone: "error",
      primary: ["重新连接", false],
      error: "授权没有完成，请重新连接。",
      utilities: ["打开日志", "复制诊断"],
    },
    {
      shot: "unknown",
      record: { status: "degraded", ...base, configured: true },
      title: "本地助手状态未知",
      tone: "info",
      primary: ["正在启动", true],
      utilities: ["重新启动", "打开日志", "复制诊断"],
    },
  ];

  // In English, as a view whose preferred language is English shows it: every text from the
  // catalogue, the document's language "en"; the Chinese page says "zh-CN".
  const english = (chinese: string) => ENGLISH.get(chinese) ?? `(no English for ${chinese})`;
  it.each(cases)("English: $shot", async (c) => {
    const { page, problems } = await openPage({ record: c.record }, { language: "en-US" });
    await waitForTitle(page, english(c.title));
    const shown = await readPage(page);
    expect(shown).toMatchObject({
      title: english(c.title),
      primary: [english(c.primary[0] as string), c.primary[1]],
      secondary: [english("打开网页工作台"), false],
      utilities: c.utilities.map(english),
    });
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    await page.screenshot({ path: path.join(SCREENSHOT_DIR, `page-en-light-${c.shot}.png`), fullPage: true });
    expect(problems).toEqual([]);
    await page.close();
  });

  it("says its language is Chinese by default", async () => {
    const { page } = await openPage({ record: { status: "stopped", ...base, configured: true } });
    await waitForTitle(page, "本地助手已停止");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("zh-CN");
    await page.close();
  });

  for (const scheme of ["light", "dark"] as const) {
    it.each(cases)(`${scheme}: $shot`, async (c) => {
      const { page, problems } = await openPage({ record: c.record }, { colorScheme: scheme });
      await waitForTitle(page, c.title);
      const shown = await readPage(page);
      expect(shown).toMatchObject({
        panelClass: `status-panel status-panel--${c.tone}`,
        dotClass: `status-dot status-dot--${c.tone}`,
        title: c.title,
        error: c.error ?? null,
        readout: c.readout ?? [],
        note: c.note ? NO_TOOLS_NOTE : null,
        primary: c.primary,
        secondary: ["打开网页工作台", false],
        utilities: c.utilities,
        autoLaunch: true,
      });
      await page.screenshot({ path: path.join(SCREENSHOT_DIR, `page-${scheme}-${c.shot}.png`), fullPage: true });
      expect(problems).toEqual([]);
      await page.close();
    });
  }

  it("shows the unconfigured panel with the connect action enabled until the first record arrives", async () => {
    const { page } = await openPage({ record: { status: "running", ...base, configured: true }, hold: ["get_snapshot"] });
    expect(await readPage(page)).toMatchObject({
      title: "这台电脑还没有连接",
      description: "连接后，Orvex Hub 才能在这台电脑上处理本地文件和项目。",
      primary: ["连接这台电脑", false],
      utilities: ["打开日志", "复制诊断"],
      autoLaunch: true,
    });
    expect(await calls(page)).toEqual([
      { cmd: "get_snapshot", args: {} },
      { cmd: "event:listen", args: { event: "assistant:snapshot-changed" } },
    ]);
    await page.evaluate(() => window.__standIn.release("get_snapshot"));
    await waitForTitle(page, "这台电脑已准备好工作");
    await page.close();
  });

  it("follows the snapshot event", async () => {
    const { page } = await openPage({ record: { status: "stopped", ...base, configured: true } });
    await waitForTitle(page, "本地助手已停止");
    await page.waitForFunction(() => window.__standIn.listening["assistant:snapshot-changed"] === 1);
    await page.evaluate(() => window.__standIn.emit({ status: "running", autoLaunch: false, providers: ["kiro"], configured: true }));
    await waitForTitle(page, "这台电脑已准备好工作");
    expect(await readPage(page)).toMatchObject({ readout: [["运行设备", "这台电脑"], ["可用 AI 工具", "Kiro CLI"]], autoLaunch: false });
    await page.close();
  });
});

describe("actions", () => {
  it("sends each button's command with an empty argument object", async () => {
    const running: AssistantSnapshot = { status: "running", ...base, configured: true, providers: ["codex"] };
    const { page } = await openPage({ record: running });
    await waitForTitle(page, "这台电脑已准备好工作");
    await page.click("summary");
    for (const label of ["打开网页工作台", "打开日志", "重新启动", "停止本地助手"]) {
      await page.getByRole("button", { name: label, exact: true }).click();
      // The guarded ones answer with the same record, so the buttons come back.
      await page.waitForFunction(() => !document.querySelector<HTMLButtonElement>(".utility-actions button")?.disabled);
    }
    expect((await calls(page)).slice(2)).toEqual([
      { cmd: "open_workbench", args: {} },
      { cmd: "open_logs", args: {} },
      { cmd: "restart_assistant", args: {} },
      { cmd: "stop_assistant", args: {} },
    ]);
    await page.close();
  });

  it("while busy: one command for two presses, 正在处理…, guarded controls dropped, the box springs back", async () => {
    const { page } = await openPage({ record: { status: "stopped", ...base, configured: true }, hold: ["start_assistant"] });
    await waitForTitle(page, "本地助手已停止");
    await page.click("summary");

    await page.locator(".button--primary").dblclick();
    await page.locator(".toggle-row input").click();
    expect(await readPage(page)).toMatchObject({ primary: ["正在处理\u2026", true], secondary: ["打开网页工作台", false], autoLaunch: true });
    expect(await page.getByRole("button", { name: "重新启动" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "打开日志" }).isDisabled()).toBe(false);
    expect((await calls(page)).slice(2)).toEqual([{ cmd: "start_assistant", args: {} }]);
    await page.screenshot({ path: path.join(SCREENSHOT_DIR, "page-light-busy.png"), fullPage: true });

    // An event during the action shows at once; the action's own result then replaces it.
    await page.evaluate(() => window.__standIn.emit({ status: "starting", autoLaunch: true, providers: [], configured: true }));
    await waitForTitle(page, "正在启动本地助手");
    expect((await readPage(page)).primary).toEqual(["正在处理\u2026", true]);
    await page.evaluate(() => {
      window.__standIn.record = { status: "running", autoLaunch: true, providers: ["gemini"], configured: true, workerName: "box" };
      window.__standIn.release("start_assistant");
    });
    await waitForTitle(page, "这台电脑已准备好工作");
    expect(await readPage(page)).toMatchObject({ primary: ["本地助手已在线", true], autoLaunch: true });
    await page.close();
  });

  it("the box follows the record: ticks off on success, springs back on failure", async () => {
    const { page } = await openPage({ record: { status: "stopped", ...base, configured: true } });
    await waitForTitle(page, "本地助手已停止");
    await page.click("summary");
    const box = page.getByRole("checkbox", { name: /登录后自动启动/ });
    await box.click();
    await page.waitForFunction(() => !document.querySelector<HTMLInputElement>(".toggle-row input")?.checked);
    expect((await calls(page)).at(-1)).toEqual({ cmd: "set_auto_launch", args: { enabled: false } });

    await page.evaluate(() => {
      window.__standIn.answers.set_auto_launch = { ok: false, payload: "无法写入自动启动项" };
    });
    await box.click();
    await page.waitForFunction(() => window.__standIn.calls.length === 4);
    await page.waitForFunction(() => !document.querySelector<HTMLButtonElement>(".button--primary")?.disabled);
    expect(await box.isChecked()).toBe(false);
    expect(await page.locator(".error-message").count()).toBe(0);
    await page.close();
  });

  it("the copy label reads 诊断已复制 for 2 s after a success and stays on failure", async () => {
    const { page } = await openPage({ record: { status: "stopped", ...base, configured: true } }, { clock: true });
    await waitForTitle(page, "本地助手已停止");
    await page.click("summary");
    const copy = page.locator(".utility-actions button").last();
    await copy.click();
    await page.waitForFunction(() => document.querySelector(".utility-actions button:last-child")?.textContent === "诊断已复制");
    await page.clock.runFor(2000);
    await page.waitForFunction(() => document.querySelector(".utility-actions button:last-child")?.textContent === "复制诊断");

    await page.evaluate(() => {
      window.__standIn.answers.copy_diagnostics = { ok: false, payload: "clipboard unavailable" };
    });
    await copy.click();
    await page.waitForFunction(() => window.__standIn.calls.filter((c) => c.cmd === "copy_diagnostics").length === 2);
    await page.clock.runFor(50);
    expect(await copy.textContent()).toBe("复制诊断");
    await page.close();
  });
});

describe("layout and accessibility", () => {
  it("keeps the more actions closed at first and opens them from the summary", async () => {
    const { page } = await openPage({ record: { status: "stopped", ...base, configured: true } });
    await waitForTitle(page, "本地助手已停止");
    const details = page.locator("details.more-actions");
    expect(await details.evaluate((d: HTMLDetailsElement) => d.open)).toBe(false);
    expect(await page.locator(".more-actions__content").isVisible()).toBe(false);
    expect(await page.locator("summary").textContent()).toBe("更多操作");
    await page.click("summary");
    expect(await page.locator(".more-actions__content").isVisible()).toBe(true);
    await page.screenshot({ path: path.join(SCREENSHOT_DIR, "page-light-more-actions.png"), fullPage: true });
    await page.close();
  });

  const geometry = (page: Page) =>
    page.evaluate(() => {
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      const columns = (selector: string) => style(selector).gridTemplateColumns.split(" ").map(parseFloat);
      return {
        padding: style(".app-shell").padding,
        actions: columns(".primary-actions"),
        readout: columns(".runtime-readout"),
        readoutIndent: style(".runtime-readout").marginLeft,
      };
    });

  it.each([
    [760, "40px", 2],
    [720, "40px", 2],
    [719, "28px 24px", 1],
    [680, "28px 24px", 1],
  ])("at %i px wide the shell padding is %s and the rows have %i column(s)", async (width, padding, count) => {
    const running: AssistantSnapshot = { status: "running", ...base, configured: true, providers: ["codex"] };
    const { page } = await openPage({ record: running }, { width });
    await waitForTitle(page, "这台电脑已准备好工作");
    const shown = await geometry(page);
    expect(shown.padding).toBe(padding);
    expect(shown.actions).toHaveLength(count);
    expect(shown.readout).toHaveLength(count);
    if (count === 2) {
      expect(shown.actions[0]! / shown.actions[1]!).toBeCloseTo(1.2, 1);
      expect(shown.readout[1]! / shown.readout[0]!).toBeCloseTo(1.35, 1);
      expect(shown.readoutIndent).toBe("32px");
    } else {
      expect(shown.readoutIndent).toBe("0px");
      await page.screenshot({ path: path.join(SCREENSHOT_DIR, `page-light-narrow-${width}.png`), fullPage: true });
    }
    await page.close();
  });

  it("marks up the page for assistive technology", async () => {
    const { page } = await openPage({ record: { status: "stopped", ...base, configured: true } });
    await waitForTitle(page, "本地助手已停止");
    const marks = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      live: document.querySelector(".status-panel")?.getAttribute("aria-live"),
      hidden: Array.from(document.querySelectorAll("[aria-hidden='true']")).map((e) => e.className),
      brandMark: document.querySelector(".brand-mark")?.textContent,
      brand: [document.querySelector(".brand-name")?.textContent, document.querySelector(".brand-subtitle")?.textContent],
      footer: document.querySelector("footer")?.textContent,
    }));
    expect(marks).toEqual({
      lang: "zh-CN",
      title: "Orvex Hub",
      live: "polite",
      hidden: ["brand-mark", "status-dot status-dot--warning"],
      brandMark: "O",
      brand: ["Orvex Hub", "这台电脑的本地助手"],
      footer: "关闭窗口后，本地助手会继续在系统托盘运行。",
    });
    expect(await page.getByRole("heading", { level: 1 }).allTextContents()).toEqual(["本地助手已停止"]);
    await page.click("summary");
    expect(await page.getByRole("checkbox", { name: /登录后自动启动/ }).count()).toBe(1);
    await page.close();
  });

  it("shows a 3 px outline in the info colour around the focused control", async () => {
    for (const [scheme, info] of [["light", "rgb(0, 88, 168)"], ["dark", "rgb(41, 173, 255)"]] as const) {
      const { page } = await openPage({ record: { status: "stopped", ...base, configured: true } }, { colorScheme: scheme });
      await waitForTitle(page, "本地助手已停止");
      await page.keyboard.press("Tab");
      const focus = await page.evaluate(() => {
        const element = document.activeElement!;
        const style = getComputedStyle(element);
        return { className: element.className, outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`, offset: style.outlineOffset };
      });
      expect(focus).toEqual({ className: "button button--primary", outline: `solid 3px ${info}`, offset: "3px" });
      if (scheme === "dark") {
        await page.screenshot({ path: path.join(SCREENSHOT_DIR, "page-dark-focus.png") });
      }
      await page.close();
    }
  });

  it("uses the colour set of the system appearance", async () => {
    const expected = {
      light: { body: "rgb(255, 241, 232)", text: "rgb(29, 43, 83)", brand: "rgb(255, 236, 39)", dot: "rgb(255, 163, 0)" },
      dark: { body: "rgb(29, 43, 83)", text: "rgb(255, 241, 232)", brand: "rgb(255, 236, 39)", dot: "rgb(255, 163, 0)" },
    };
    for (const scheme of ["light", "dark"] as const) {
      const { page } = await openPage({ record: { status: "stopped", ...base, configured: true } }, { colorScheme: scheme });
      await waitForTitle(page, "本地助手已停止");
      const colours = await page.evaluate(() => ({
        body: getComputedStyle(document.body).backgroundColor,
        text: getComputedStyle(document.body).color,
        brand: getComputedStyle(document.querySelector(".button--primary")!).backgroundColor,
        dot: getComputedStyle(document.querySelector(".status-dot")!).backgroundColor,
      }));
      expect(colours).toEqual(expected[scheme]);
      await page.close();
    }
  });

  it("turns transitions and smooth scrolling off when reduced motion is asked for", async () => {
    for (const [reducedMotion, transition, scroll] of [["no-preference", "0.12s", "smooth"], ["reduce", "0s", "auto"]] as const) {
      const { page } = await openPage({ record: { status: "stopped", ...base, configured: true } }, { reducedMotion });
      await waitForTitle(page, "本地助手已停止");
      const motion = await page.evaluate(() => ({
        transition: getComputedStyle(document.querySelector(".button--primary")!).transitionDuration.split(",")[0],
        scroll: getComputedStyle(document.documentElement).scrollBehavior,
      }));
      expect(motion).toEqual({ transition, scroll });
      await page.close();
    }
  });
});

describe("content security policy", () => {
  it("loads with no violation under the header and the meta policy, and the policy is enforced", async () => {
    const { page, problems, response } = await openPage({ record: { status: "stopped", ...base, configured: true } });
    await waitForTitle(page, "本地助手已停止");
    expect(response?.headers()["content-security-policy"]).toBe(CSP_HEADER);
    expect(await page.evaluate(() => window.__cspViolations)).toEqual([]);
    expect(problems).toEqual([]);

    // The page may not reach the network, not even its own origin.
    const fetched = await page.evaluate(() =>
      fetch("/index.html").then(
        () => "loaded",
        () => "blocked",
      ),
    );
    expect(fetched).toBe("blocked");
    await page.waitForFunction(() => window.__cspViolations.length > 0);
    expect((await page.evaluate(() => window.__cspViolations))[0]).toMatch(/^connect-src /);
    await page.close();
  });
});
