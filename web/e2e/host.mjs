// Starts the loopback test host (the real command dispatcher over a seeded mail.db) for browser
// tests. Its programs come from TIDEWELL_TEST_HOST and TIDEWELL_SEED (ctest sets them), else
// from build/test; hostPrograms() is null when neither exists.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

export function hostPrograms() {
  const host = process.env.TIDEWELL_TEST_HOST ?? join(top, 'build/test/tests/tidewell_test_host');
  const seed = process.env.TIDEWELL_SEED ?? join(top, 'build/test/tests/tidewell_seed');
  return existsSync(host) && existsSync(seed) ? { host, seed } : null;
}

/** When the host must be there (under ctest), its absence fails instead of skipping. */
export const hostRequired = process.env.TIDEWELL_REQUIRE_HOST === '1';

/**
 * Seeds a mailbox (`seed` = the seed program's options, or null for none at all) and starts the
 * host on it; `env` adds to the host's environment. Resolves to { url, origin, data,
 * control(path, body), close() }.
 */
export async function startHost(seed = { accounts: 1, threads: 20 }, { env = {} } = {}) {
  const programs = hostPrograms();
  if (!programs) throw new Error('the test host is not built (cmake --build build/test --target tidewell_test_host tidewell_seed)');
  const dir = mkdtempSync(join(tmpdir(), 'tidewell-page-'));
  const data = join(dir, 'mail');
  if (seed) {
    const args = ['--data', data];
    for (const [key, value] of Object.entries(seed)) args.push(`--${key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`, String(value));
    execFileSync(programs.seed, args, { stdio: ['ignore', 'ignore', 'inherit'], env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
  }
  const child = spawn(programs.host, ['--data', data], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0', ...env },
  });
  const url = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => line.startsWith('http://') && resolve(line));
    child.on('exit', (code) => reject(new Error(`the test host ended (${code}) before it printed its address`)));
  });
  const origin = new URL(url).origin;
  const token = new URL(url).searchParams.get('token');
  const control = (path, body) =>
    fetch(origin + path, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'X-Tidewell-Token': token, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    }).then((r) => r.json());
  const close = async () => {
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await ended;
    rmSync(dir, { recursive: true, force: true });
  };
  return { url, origin, data, control, close };
}
