// The native tests read the contract's three declarations from the source text with a regular
// expression, not by running TypeScript. This keeps the source in the form they can read and in
// step with the values the page uses.

import { readFileSync } from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";
import { COMMAND_NAMES, SNAPSHOT_EVENT, SNAPSHOT_KEYS } from "../../src/contract";
import { RENDERER_DIR } from "../support/paths";

const source = readFileSync(path.join(RENDERER_DIR, "src", "contract.ts"), "utf8");

function listDeclaration(name: string): string[] {
  const lines = source.split("\n").filter((line) => line.startsWith(`export const ${name} = `));
  expect(lines).toHaveLength(1);
  const body = new RegExp(`^export const ${name} = \\[(.*)\\] as const;$`).exec(lines[0]!)?.[1];
  expect(body).toBeDefined();
  return [...body!.matchAll(/"([^"]+)"/g)].map((m) => m[1]!);
}

it("declares the names on single lines that a regular expression reads back unchanged", () => {
  expect(listDeclaration("COMMAND_NAMES")).toEqual([...COMMAND_NAMES]);
  expect(listDeclaration("SNAPSHOT_KEYS")).toEqual([...SNAPSHOT_KEYS]);
  const event = source.split("\n").filter((line) => /^export const SNAPSHOT_EVENT = "([^"]+)";$/.test(line));
  expect(event).toEqual([`export const SNAPSHOT_EVENT = "${SNAPSHOT_EVENT}";`]);
});
