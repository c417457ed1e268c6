// The words that depend on the desktop the page is built for. The build names it
// (__ORVEX_PLATFORM__, see vite.config.ts): on macOS the app lives in the menu bar of "this Mac";
// on Linux in the system tray of "this computer".

import { t } from "./i18n";

declare const __ORVEX_PLATFORM__: string;

export type PagePlatform = "macos" | "linux";

export interface PlatformWords {
  // Shown for the worker when the record names none.
  workerNameFallback: string;
  footer: string;
}

export function platformWords(platform: PagePlatform): PlatformWords {
  return platform === "linux"
    ? { workerNameFallback: t("这台电脑"), footer: t("关闭窗口后，本地助手会继续在系统托盘运行。") }
    : { workerNameFallback: t("这台 Mac"), footer: t("关闭窗口后，本地助手会继续在菜单栏运行。") };
}

export const PAGE_PLATFORM: PagePlatform = __ORVEX_PLATFORM__ === "linux" ? "linux" : "macos";

export const PLATFORM_WORDS: PlatformWords = platformWords(PAGE_PLATFORM);
