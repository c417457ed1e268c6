// window.desktopAssistant: the page's only way to the native application. Every method maps to
// one command of the contract (or, for onSnapshot, to the snapshot event) and goes through the
// shell object that the native side injects before the page runs (window.__orvexShell, defined by
// desktop/src/platform/gtk/page_shell.js).

import {
  SNAPSHOT_EVENT,
  type AssistantSnapshot,
  type CommandArgs,
  type CommandName,
  type CommandResult,
} from "./contract";
import { t } from "./i18n";

// The injected shell object, as the page sees it.
export interface OrvexShell {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

export interface DesktopAssistant {
  getSnapshot(): Promise<AssistantSnapshot>;
  connect(): Promise<AssistantSnapshot>;
  start(): Promise<AssistantSnapshot>;
  stop(): Promise<AssistantSnapshot>;
  restart(): Promise<AssistantSnapshot>;
  setAutoLaunch(enabled: boolean): Promise<AssistantSnapshot>;
  openWorkbench(): Promise<null>;
  openLogs(): Promise<null>;
  copyDiagnostics(): Promise<null>;
  // Returns the stop function at once; registration finishes in the background.
  onSnapshot(callback: (record: AssistantSnapshot) => void): () => void;
}

declare global {
  interface Window {
    __orvexShell?: OrvexShell;
    desktopAssistant?: DesktopAssistant;
  }
}

const NO_SHELL = t("Orvex Hub 桌面外壳不可用");

// Stands in when the page is opened outside the application (a plain browser, the development
// server): every call fails, so the page keeps its initial state instead of breaking.
const missingShell: OrvexShell = {
  invoke: () => Promise.reject(NO_SHELL),
  listen: () => Promise.reject(NO_SHELL),
};

export function createDesktopAssistant(shell: OrvexShell): DesktopAssistant {
  // The casts state the contract's result types; the native side is their source of truth.
  const call = <C extends CommandName>(cmd: C, args: CommandArgs[C]): Promise<CommandResult[C]> =>
    shell.invoke(cmd, args) as Promise<CommandResult[C]>;

  return Object.freeze({
    getSnapshot: () => call("get_snapshot", {}),
    connect: () => call("connect_assistant", {}),
    start: () => call("start_assistant", {}),
    stop: () => call("stop_assistant", {}),
    restart: () => call("restart_assistant", {}),
    setAutoLaunch: (enabled: boolean) => call("set_auto_launch", { enabled }),
    openWorkbench: () => call("open_workbench", {}),
    openLogs: () => call("open_logs", {}),
    copyDiagnostics: () => call("copy_diagnostics", {}),
    onSnapshot(callback: (record: AssistantSnapshot) => void): () => void {
      let stopped = false;
      let unlisten: (() => void) | undefined;
      shell
        .listen(SNAPSHOT_EVENT, (payload) => {
          if (!stopped) {
            callback(payload as AssistantSnapshot);
          }
        })
        .then(
          (remove) => {
            // Stopped while the registration was on its way: take the listener off again now.
            if (stopped) {
              remove();
            } else {
              unlisten = remove;
            }
          },
          () => {
            // Registration refused: there is nothing to stop later.
          },
        );
      return () => {
        if (stopped) {
          return;
        }
        stopped = true;
        unlisten?.();
        unlisten = undefined;
      };
    },
  });
}

// Installs window.desktopAssistant once, before the page first renders, and returns it.
export function installDesktopAssistant(target: Window = window): DesktopAssistant {
  const existing = target.desktopAssistant;
  if (existing !== undefined) {
    return existing;
  }
  const assistant = createDesktopAssistant(target.__orvexShell ?? missingShell);
  Object.defineProperty(target, "desktopAssistant", {
    value: assistant,
    writable: false,
    enumerable: true,
    configurable: false,
  });
  return assistant;
}
