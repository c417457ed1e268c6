// The page's side of the boundary with the native application: the nine command names, the one
// event name and the keys of the status record. This file is the only place the page declares
// them. The native tests read the three declarations below with a regular expression and compare
// them with the native command table, so each stays a single line of plain string literals.

export const COMMAND_NAMES = ["get_snapshot", "connect_assistant", "start_assistant", "stop_assistant", "restart_assistant", "set_auto_launch", "open_workbench", "open_logs", "copy_diagnostics"] as const;
export const SNAPSHOT_EVENT = "assistant:snapshot-changed";
export const SNAPSHOT_KEYS = ["status", "autoLaunch", "providers", "configured", "workerName", "uptimeMs", "lastError", "setupMessage"] as const;

export type CommandName = (typeof COMMAND_NAMES)[number];
export type SnapshotEventName = typeof SNAPSHOT_EVENT;
export type SnapshotKey = (typeof SNAPSHOT_KEYS)[number];

// Value type of each record key. The native side writes the record as compact JSON and leaves
// every empty optional field out, so the optional keys may be absent but are never null.
interface SnapshotFieldTypes {
  status: string;
  autoLaunch: boolean;
  providers: string[];
  configured: true;
  workerName: string;
  // A 64-bit counter on the native side; JSON.parse may round very large values. The page does
  // not read it.
  uptimeMs: number;
  lastError: string;
  setupMessage: string;
}

type RequiredSnapshotKey = "status" | "autoLaunch" | "providers";

// The record as it arrives from a command result or the snapshot event.
export type AssistantSnapshot = {
  [K in Extract<SnapshotKey, RequiredSnapshotKey>]: SnapshotFieldTypes[K];
} & {
  [K in Exclude<SnapshotKey, RequiredSnapshotKey>]?: SnapshotFieldTypes[K];
};

// Compile-time guard: the field types above name exactly the keys of SNAPSHOT_KEYS.
type SameKeys<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
const fieldTypesCoverKeys: SameKeys<keyof SnapshotFieldTypes, SnapshotKey> = true;
void fieldTypesCoverKeys;

// Arguments the page sends with each command. Only set_auto_launch carries one.
export type CommandArgs = {
  [C in CommandName]: C extends "set_auto_launch" ? { enabled: boolean } : Record<string, never>;
};

// What a successful command resolves with: the record, or null for the three fire-and-forget
// commands. A failed command rejects with the error text (a string).
export type CommandResult = {
  [C in CommandName]: C extends "open_workbench" | "open_logs" | "copy_diagnostics" ? null : AssistantSnapshot;
};
