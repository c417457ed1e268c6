// The built page in a real browser (Debian's Chromium through playwright-core), served from
// 127.0.0.1 with the content security policy header, with the real page shell script and a
// stand-in for the native side injected before load. Each test file that calls usePageBrowser()
// gets one browser for its tests.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import type { AssistantSnapshot } from "../../src/contract";
import { DIST_DIR, PAGE_SHELL_PATH, RENDERER_DIR, SCREENSHOT_DIR } from "../support/paths";
import { serveDirectory, type StaticServer } from "./static_server";

const CHROMIUM = "/usr/bin/chromium";
const STAND_IN_SOURCE = readFileSync(path.join(RENDERER_DIR, "tests", "page", "stand_in_native.js"), "utf8");
const SHELL_SOURCE = readFileSync(PAGE_SHELL_PATH, "utf8");

export interface StandInConfig {
  record?: AssistantSnapshot;
  hold?: string[];
  answers?: Record<string, { ok: boolean; payload: unknown }>;
}

export interface OpenOptions {
  colorScheme?: "light" | "dark";
  width?: number;
  height?: number;
  reducedMotion?: "reduce" | "no-preference";
  clock?: boolean;
  // Scripts run before the page's own, after the stand-in and the shell.
  initScripts?: string[];
  // The web view's preferred language, as the application sets it ("zh-CN" unless told).
  language?: string;
}

interface StandInCall {
  cmd: string;
  args: unknown;
}

declare global {
  interface Window {
    __standIn: {
      record: AssistantSnapshot;
      answers: Record<string, { ok: boolean; payload: unknown }>;
      calls: StandInCall[];
      listening: Record<string, number>;
      release(cmd: string): void;
      emit(record: unknown): void;
    };
    __cspViolations: string[];
  }
}

export function usePageBrowser() {
  let server: StaticServer;
  let context: BrowserContext;
  let userDataDir: string;

  beforeAll(async () => {
    if (!existsSync(path.join(DIST_DIR, "index.html"))) {
      throw new Error(`the built page is missing at ${DIST_DIR}: run "npm run build" first (npm test does it)`);
    }
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    server = await serveDirectory(DIST_DIR);
    userDataDir = mkdtempSync(path.join(os.tmpdir(), "orvex-page-test-"));
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: CHROMIUM,
      headless: true,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
      viewport: { width: 760, height: 560 },
      // The application gives its view the language it chose; a test machine's own must not leak in.
      locale: "zh-CN",
    });
  });

  afterAll(async () => {
    await context?.close();
    await server?.close();
    if (userDataDir) {
      rmSync(userDataDir, { recursive: true, force: true });
    }
  });

  async function openPage(config: StandInConfig, options: OpenOptions = {}) {
    const page = await context.newPage();
    const problems: string[] = [];
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    page.on("console", (message) => {
      if (message.type() === "error") {
        problems.push(`console error: ${message.text()}`);
      }
    });
    await page.setViewportSize({ width: options.width ?? 760, height: options.height ?? 560 });
    await page.emulateMedia({
      colorScheme: options.colorScheme ?? "light",
      reducedMotion: options.reducedMotion ?? "no-preference",
    });
    if (options.clock) {
      await page.clock.install();
    }
    if (options.language) {
      const language = JSON.stringify(options.language);
      await page.addInitScript({
        content: `Object.defineProperty(navigator, "language", { get: () => ${language} });
Object.defineProperty(navigator, "languages", { get: () => [${language}] });`,
      });
    }
    // The stand-in native side first, then the real shell script, as the application injects it.
    await page.addInitScript({ content: `window.__standInConfig = ${JSON.stringify(config)};\n${STAND_IN_SOURCE}` });
    await page.addInitScript({ content: SHELL_SOURCE });
    for (const content of options.initScripts ?? []) {
      await page.addInitScript({ content });
    }
    const response = await page.goto(`${server.origin}/`);
    await page.waitForSelector(".status-panel");
    return { page, problems, response };
  }

  return { openPage };
}

export async function waitForTitle(page: Page, title: string) {
  await page.waitForFunction((text) => document.querySelector(".status-heading h1")?.textContent === text, title);
}

export const calls = (page: Page) => page.evaluate(() => window.__standIn.calls);
