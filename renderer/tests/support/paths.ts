import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));

export const RENDERER_DIR = path.resolve(here, "../..");
export const REPO_DIR = path.resolve(RENDERER_DIR, "..");
export const DIST_DIR = path.join(REPO_DIR, "dist", "renderer");
export const PAGE_SHELL_PATH = path.join(REPO_DIR, "desktop", "src", "platform", "gtk", "page_shell.js");
export const SCREENSHOT_DIR = path.join(REPO_DIR, "artifacts", "screenshots");
