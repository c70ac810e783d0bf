import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";

// The module "virtual:readme": the README's text, which the page's help
// shows (src/app/helpText.ts). It is the one file outside web/ the page
// reads, and is read where the page is built.
function readme(): Plugin {
  const path = fileURLToPath(new URL("../README.md", import.meta.url));
  return {
    name: "zentaril-readme",
    resolveId: (id) => (id === "virtual:readme" ? "\0virtual:readme" : null),
    load(id) {
      if (id !== "\0virtual:readme") return null;
      this.addWatchFile(path);
      return `export default ${JSON.stringify(readFileSync(path, "utf8"))};`;
    },
  };
}

// One script bundle and one style sheet, with content hashes in their names,
// so the program's table of embedded files can hold the whole page.
export default defineConfig({
  plugins: [preact({ devtoolsInProd: false, prefreshEnabled: false }), readme()],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    target: "es2022",
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    // Each test file still runs in a context of its own, with its own
    // modules and its own jsdom window, but the workers load jsdom and
    // Vitest once rather than once a file: the suite takes about a third
    // of the CPU time of the default pool of one process a file.
    pool: "vmThreads",
    // A few tests start a real tool (the shader compiler, Python) or import
    // most of the page's modules at once; on a loaded two-core machine that
    // can take longer than Vitest's five seconds without anything being
    // wrong. A test that hangs still fails.
    testTimeout: 30000,
    hookTimeout: 30000,
    include: ["tests/unit/**/*.test.ts", "tests/unit/**/*.test.tsx"],
  },
});
