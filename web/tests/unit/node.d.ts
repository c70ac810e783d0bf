// The few Node functions the unit tests use to run their Python peers; the
// page itself is built without Node's types.
declare module "node:child_process" {
  export function execFileSync(file: string, args: string[]): { toString(): string };
}
declare module "node:fs" {
  export function readFileSync(path: string, encoding: "utf8"): string;
}
declare module "node:path" {
  export function join(...parts: string[]): string;
}
declare const process: { cwd(): string };
