// The page's one path to the native side. The desktop program injects `__TIDEWELL__` before
// any script of the page runs; in an ordinary browser it is missing and every call fails.
interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(handle: number): Promise<unknown>;
}

declare global {
  interface Window {
    __TIDEWELL__?: NativeBridge;
  }
}

const native: NativeBridge | undefined = window.__TIDEWELL__;
export const insideDesktop = native !== undefined;

export function callCommand(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (!native) return Promise.reject(new Error('Tidewell must run inside the desktop app'));
  return native.invoke(name, args);
}

export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return 'Something went wrong';
}
