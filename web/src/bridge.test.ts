import { describe, expect, it } from 'vitest';
import { callCommand, errorText, insideDesktop } from './bridge';

describe('bridge outside the desktop', () => {
  it('refuses every command with the outside-the-desktop text', async () => {
    expect(insideDesktop).toBe(false);
    await expect(callCommand('accounts')).rejects.toThrow('Tidewell must run inside the desktop app');
  });
  it('turns failures into display text', () => {
    expect(errorText('Account is not connected')).toBe('Account is not connected');
    expect(errorText(new Error('boom'))).toBe('boom');
    expect(errorText({ message: 'x' })).toBe('Something went wrong');
    expect(errorText(42)).toBe('Something went wrong');
  });
});
