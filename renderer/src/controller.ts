// The page's state and actions, kept apart from the view so the rules about busy, copy and record
// replacement can be exercised without a browser. The page holds nothing beyond the last record it
// received and two display flags; status is never computed here.

import type { AssistantSnapshot } from "./contract";
import type { DesktopAssistant } from "./bridge";
import { primaryAction } from "./rules";

export interface PageState {
  readonly record: AssistantSnapshot;
  // True while one guarded action runs.
  readonly busy: boolean;
  // True for COPIED_MS after a successful diagnostics copy.
  readonly copied: boolean;
}

export const COPIED_MS = 2000;

// Shown until the first record arrives.
export const INITIAL_RECORD: AssistantSnapshot = Object.freeze({
  status: "unconfigured",
  autoLaunch: true,
  providers: [],
});

export interface PageController {
  getState(): PageState;
  subscribe(listener: () => void): () => void;
  // Reads the record and follows the snapshot event; returns the function that stops following.
  start(): () => void;
  pressPrimary(): void;
  setAutoLaunch(enabled: boolean): void;
  restart(): void;
  stop(): void;
  openWorkbench(): void;
  openLogs(): void;
  copyDiagnostics(): void;
}

// Anything that is not an object with a status word is not a record; it is dropped rather than
// shown, so a malformed answer cannot blank the page.
export function asRecord(value: unknown): AssistantSnapshot | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    return null;
  }
  return typeof (value as { status?: unknown }).status === "string" ? (value as AssistantSnapshot) : null;
}

// The record keys the view reads. Two records that agree on these look the same on screen.
export const DISPLAYED_KEYS = ["status", "configured", "autoLaunch", "providers", "workerName", "lastError"] as const;

function sameValue(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((item, index) => Object.is(item, b[index]));
  }
  return Object.is(a, b);
}

// True when the view would draw `next` exactly as it draws `current`. The native side publishes a
// fresh record every few seconds (its uptime always moves), and most of them change nothing the
// view shows.
export function looksTheSame(current: AssistantSnapshot, next: AssistantSnapshot): boolean {
  return DISPLAYED_KEYS.every((key) => sameValue(current[key], next[key]));
}

const ignore = (): void => {};

export function createPageController(bridge: DesktopAssistant): PageController {
  let state: PageState = { record: INITIAL_RECORD, busy: false, copied: false };
  const listeners = new Set<() => void>();

  const update = (change: Partial<PageState>): void => {
    state = { ...state, ...change };
    for (const listener of [...listeners]) {
      listener();
    }
  };

  // Whatever arrives last, from a command result or an event, replaces the record whole. When it
  // shows the same as the current one, it is kept without telling the view: a redraw would change
  // nothing on screen and costs the web process a few ms for every refresh.
  const receive = (value: unknown): void => {
    const record = asRecord(value);
    if (record === null) {
      return;
    }
    if (looksTheSame(state.record, record)) {
      state = { ...state, record };
      return;
    }
    update({ record });
  };

  // Only one guarded action at a time; a request while one runs is dropped, not queued. A
  // rejection is not shown: failures the user must see arrive in the record's lastError.
  const guarded = (run: () => Promise<AssistantSnapshot>): void => {
    if (state.busy) {
      return;
    }
    update({ busy: true });
    let pending: Promise<AssistantSnapshot>;
    try {
      pending = run();
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending.then(
      (value) => {
        const record = asRecord(value);
        update(record === null ? { busy: false } : { record, busy: false });
      },
      () => update({ busy: false }),
    );
  };

  // Unguarded calls: the result is not used and a failure changes nothing.
  const fireAndForget = (run: () => Promise<unknown>): Promise<unknown> => {
    try {
      return run();
    } catch (error) {
      return Promise.reject(error);
    }
  };

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start() {
      fireAndForget(() => bridge.getSnapshot()).then(receive, ignore);
      return bridge.onSnapshot(receive);
    },
    pressPrimary() {
      const { command } = primaryAction(state.record, false);
      if (command === "connect") {
        guarded(() => bridge.connect());
      } else if (command === "start") {
        guarded(() => bridge.start());
      }
    },
    setAutoLaunch(enabled) {
      guarded(() => bridge.setAutoLaunch(enabled));
    },
    restart() {
      guarded(() => bridge.restart());
    },
    stop() {
      guarded(() => bridge.stop());
    },
    openWorkbench() {
      fireAndForget(() => bridge.openWorkbench()).catch(ignore);
    },
    openLogs() {
      fireAndForget(() => bridge.openLogs()).catch(ignore);
    },
    copyDiagnostics() {
      fireAndForget(() => bridge.copyDiagnostics()).then(() => {
        update({ copied: true });
        // One timer per success, never cancelled: two quick copies end 2 s after the first.
        setTimeout(() => update({ copied: false }), COPIED_MS);
      }, ignore);
    },
  };
}
