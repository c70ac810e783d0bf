// The few Node functions the unit tests use to run their Python peers and
// the shader compiler; the page itself is built without Node's types.
declare module "node:child_process" {
  export function execFileSync(file: string, args: string[], options?: { stdio?: unknown }): { toString(): string };
}
declare module "node:fs" {
  export function readFileSync(path: string, encoding: "utf8"): string;
  export function writeFileSync(path: string, data: string): void;
  export function mkdtempSync(prefix: string): string;
  export function rmSync(path: string, options?: { recursive?: boolean; force?: boolean }): void;
}
declare module "node:os" {
  export function tmpdir(): string;
}
declare module "node:path" {
  export function join(...parts: string[]): string;
}
declare const process: { cwd(): string };
