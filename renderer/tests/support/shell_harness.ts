// Runs the real page shell script (desktop/src/platform/gtk/page_shell.js) in a fresh script
// context whose window has a stand-in for WebKit's "orvex" message handler. The test plays the
// native side: it reads the posted messages and answers them through __answer / __emit, exactly
// as the GTK backend does by evaluating script in the view.

import { readFileSync } from "node:fs";
import vm from "node:vm";
import type { OrvexShell } from "../../src/bridge";
import { PAGE_SHELL_PATH } from "./paths";

export interface PostedMessage {
  id: number;
  cmd: string;
  args: unknown;
}

interface NativeSide extends OrvexShell {
  __answer(answer: { id: number; ok: boolean; payload: unknown }): void;
  __emit(event: { event: string; payload: unknown }): void;
}

export interface ShellHarness {
  shell: NativeSide;
  window: Record<string, unknown>;
  // Every message posted so far, parsed, in order.
  posted: PostedMessage[];
  // Raw strings as handed to postMessage.
  raw: unknown[];
  answer(id: number, ok: boolean, payload: unknown): void;
  // Answers the oldest unanswered message for cmd.
  answerNext(cmd: string, ok: boolean, payload: unknown): PostedMessage;
  emit(event: string, payload: unknown): void;
  // Errors the shell reported through console.error.
  consoleErrors: unknown[];
}

const SHELL_SOURCE = readFileSync(PAGE_SHELL_PATH, "utf8");

export function loadShell(options: { withHandler?: boolean } = {}): ShellHarness {
  const posted: PostedMessage[] = [];
  const raw: unknown[] = [];
  const answered = new Set<number>();
  const consoleErrors: unknown[] = [];
  const sandbox: Record<string, unknown> = {
    console: { error: (error: unknown) => consoleErrors.push(error) },
  };
  sandbox.window = sandbox;
  if (options.withHandler !== false) {
    sandbox.webkit = {
      messageHandlers: {
        orvex: {
          postMessage(text: unknown) {
            raw.push(text);
            posted.push(JSON.parse(String(text)) as PostedMessage);
          },
        },
      },
    };
  }
  const context = vm.createContext(sandbox);
  vm.runInContext(SHELL_SOURCE, context, { filename: "page_shell.js" });
  const shell = sandbox.__orvexShell as NativeSide;
  const answer = (id: number, ok: boolean, payload: unknown) => {
    answered.add(id);
    shell.__answer({ id, ok, payload });
  };
  return {
    shell,
    window: sandbox,
    posted,
    raw,
    answer,
    answerNext(cmd, ok, payload) {
      const message = posted.find((m) => m.cmd === cmd && !answered.has(m.id));
      if (message === undefined) {
        throw new Error(`no unanswered ${cmd} message; posted: ${JSON.stringify(posted)}`);
      }
      answer(message.id, ok, payload);
      return message;
    },
    emit: (event, payload) => shell.__emit({ event, payload }),
    consoleErrors,
  };
}

// Lets every pending promise reaction run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) {
    await Promise.resolve();
  }
}
