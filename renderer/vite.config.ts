import { defineConfig } from "vitest/config";

// The page is served from the application's own files under a strict content security policy:
// one module script and one stylesheet under /assets/, nothing inline, no eval.
// The desktop the page is built for names a few words (src/platform.ts): "macos" on a Mac, "linux"
// elsewhere; ORVEX_PAGE_PLATFORM overrides it.
const platform = process.env.ORVEX_PAGE_PLATFORM || (process.platform === "darwin" ? "macos" : "linux");

export default defineConfig({
  base: "/",
  define: {
    __ORVEX_PLATFORM__: JSON.stringify(platform),
  },
  oxc: {
    jsx: { runtime: "automatic", importSource: "preact" },
  },
  build: {
    outDir: "../dist/renderer",
    emptyOutDir: true,
    target: "es2022",
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    // The polyfill would be an inline script, which the policy refuses.
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
  },
  test: {
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    reporters: ["default", "./tests/support/closing_line_reporter.ts"],
    testTimeout: 20000,
    hookTimeout: 60000,
  },
});
