import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

// Dates are tested in a zone with daylight saving, away from UTC. Vitest marks its own process.
if (process.env.VITEST) process.env.TZ = 'America/New_York';

// The message frame's relay script goes into each frame inline, and out as a file of its own as
// well: the desktop build adds the hash of every script file to the page's policy, which a
// message frame inherits, so the inline copy may run there.
const frameRelay = {
  name: 'frame-relay',
  generateBundle(this: { emitFile(file: { type: 'asset'; fileName: string; source: string }): void }) {
    const source = readFileSync(new URL('./src/reading/frame-relay.js', import.meta.url), 'utf8');
    this.emitFile({ type: 'asset', fileName: 'assets/frame-relay.js', source });
  },
};

// The desktop program embeds web/dist and its content security policy names the scripts by
// hash; the two asset names below are the ones its asset table and index.html agree on.
export default defineConfig({
  base: '/',
  plugins: [tailwindcss(), frameRelay],
  // The script is written in ASCII alone (other characters as escapes): WebKit keeps a script
  // of ASCII at one byte per character, where a single character beyond Latin-1 doubles the
  // whole source and slows its parse, which the window's first frame waits for.
  esbuild: { jsx: 'automatic', charset: 'ascii' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    // Files stay files, but for the Latin part of the text face: the first screen is drawn with it,
    // and inside the style sheet it is at hand once the sheet is, where as a file it would be asked
    // of the native side only once the script has run, behind the first commands and the frames the
    // window draws meanwhile, and the first render waits for it (main.tsx). The policy's font-src
    // allows data:.
    assetsInlineLimit: (file) => /[\\/]inter-latin-wght-normal\.woff2$/.test(file),
    rollupOptions: {
      // Libraries mark their modules "use client" for server rendering, which this page never does.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
      output: {
        entryFileNames: 'assets/index-Ca47u7_g.js',
        // The parts the first screen does not show (app/lazyPart): scripts of their own.
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/index-BxF09W_P.css' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  // Generous time limits: the suite also runs beside a full build on a shared machine. The test
  // files run in worker threads, which cost far less to start than a process each; threads share
  // the process's time zone, set above.
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    pool: 'threads',
    testTimeout: 30000,
    setupFiles: ['src/test-setup.ts'],
  },
});
