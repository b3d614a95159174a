import { act, fireEvent, render, screen } from '@testing-library/react';
import { isValidElement, useState, type ComponentProps, type ReactNode } from 'react';
import { beforeEach, expect, it, onTestFinished, vi } from 'vitest';
import type { AccountSummary, SendRequest } from '../types';
import { TooltipProvider } from '../ui';
import { ComposeWindow } from './ComposeWindow';
import type { ComposeDraft } from './draft';

const send = vi.fn<(req: SendRequest) => Promise<string>>();
vi.mock('../bridge', async (original) => ({
  ...(await original<typeof import('../bridge')>()),
  bridge: { send: (req: SendRequest) => send(req) },
}));
// The window's leaving animation, held open while `presence.hold` is set; jsdom's frames would
// otherwise end it at a moment no test can choose.
const presence = vi.hoisted(() => ({ hold: false }));
vi.mock('motion/react', async (original) => {
  const real = await original<typeof import('motion/react')>();
  const { createElement, useEffect } = await import('react');
  function Leaving({ children }: { children: ReactNode }) {
    const [present, safeToRemove] = real.usePresence();
    useEffect(() => {
      if (!present && !presence.hold) safeToRemove?.();
    }, [present, safeToRemove]);
    return children;
  }
  const AnimatePresence = ({ children, ...props }: ComponentProps<typeof real.AnimatePresence>) =>
    createElement(real.AnimatePresence, props, isValidElement(children) ? createElement(Leaving, { key: children.key, children }) : children);
  return { ...real, AnimatePresence };
});
const toasts = vi.hoisted(() => [] as string[]);
const descriptions = vi.hoisted(() => [] as string[]);
// The action button of the latest toast that had one ("Undo").
const toastAction = vi.hoisted(() => ({ click: null as null | (() => void) }));
vi.mock('sonner', () => {
  const record = (title: string, options?: { action?: { onClick: () => void }; description?: string }) => {
    toasts.push(title);
    if (options?.description) descriptions.push(options.description);
    if (options?.action) toastAction.click = options.action.onClick;
  };
  return { toast: Object.assign(record, { success: record, error: record, warning: record }) };
});

// A file reader whose reads end only when the test says so, in the order it chooses.
interface Read {
  file: File;
  finish: () => void;
  fail: () => void;
}
const reads: Read[] = [];
class HeldReader {
  result: string | null = null;
  error: Error | null = null;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  readAsDataURL(file: File) {
    reads.push({
      file,
      finish: () => {
        // Base64 of the file's length, as a real read would give.
        this.result = `data:${file.type};base64,${'A'.repeat(Math.ceil(file.size / 3) * 4)}`;
        this.onload?.();
      },
      fail: () => {
        this.error = new Error(`${file.name} is gone`);
        this.onerror?.();
      },
    });
  }
}
vi.stubGlobal('FileReader', HeldReader);

const account = (provider_type: AccountSummary['provider_type']): AccountSummary => ({
  id: 'a1',
  name: 'Me',
  email: 'me@example.org',
  provider_type,
  connection_status: 'connected',
  last_sync_at: null,
});
const firstDraft: ComposeDraft = { accountId: 'a1', to: 'bo@example.org', cc: '', subject: 'Report', body: 'See attached' };
const reply: ComposeDraft = { accountId: 'a1', to: 'cy@example.org', cc: '', subject: 'Re: Other', body: '', inReplyTo: null };

// The compose window as the frame holds it; `current` is the frame's draft after each render.
let current: ComposeDraft | null = null;
function Frame({ provider = 'imapsmtp' }: { provider?: AccountSummary['provider_type'] }) {
  const [draft, setDraft] = useState<ComposeDraft | null>(firstDraft);
  current = draft;
  return (
    <TooltipProvider>
      <button type="button" onClick={() => setDraft(reply)}>
        Start a reply
      </button>
      <button type="button" onClick={() => setDraft({ ...firstDraft, to: '' })}>
        Start a new message
      </button>
      <ComposeWindow draft={draft} accounts={[account(provider)]} onChange={setDraft} onClose={() => setDraft(null)} onSent={(closeDraft) => closeDraft && setDraft(null)} />
    </TooltipProvider>
  );
}

const file = (name: string, size = 3) => new File([new Uint8Array(size)], name, { type: 'application/octet-stream' });
const pick = (...files: File[]) =>
  fireEvent.change(screen.getByTestId('compose-file-input'), { target: { files } });
const attachedNames = () => current?.attachments?.map((a) => a.filename);
const endReads = (how: 'finish' | 'fail' = 'finish') => act(async () => reads.splice(0).forEach((r) => r[how]()));

beforeEach(() => {
  reads.length = 0;
  toasts.length = 0;
  descriptions.length = 0;
  send.mockReset().mockResolvedValue('sent');
});

it('lists an attached file by its name without bidirectional controls', async () => {
  render(<Frame />);
  pick(file('invoice\u202Efdp.exe'));
  await endReads();
  const list = screen.getByRole('list', { name: 'Attachments' });
  expect(list.textContent).toBe('invoicefdp.exe3 B');
  expect(screen.getByRole('button', { name: 'Remove invoicefdp.exe' })).toBeTruthy();
  expect(attachedNames()).toEqual(['invoice\u202Efdp.exe']);
});

const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const settle = () => act(async () => {});

it.each([
  ['the Send button', () => press('Send')],
  ['Ctrl+Enter', () => fireEvent.keyDown(screen.getByRole('textbox', { name: 'Message' }), { key: 'Enter', ctrlKey: true })],
])('%s waits for the files still being read and sends them along', async (_how, sendNow) => {
  render(<Frame />);
  pick(file('report.pdf'));
  sendNow();
  await settle();
  expect(send).not.toHaveBeenCalled();
  expect(screen.getByRole('button', { name: 'Sending…' }).getAttribute('aria-busy')).toBe('true');
  await endReads();
  expect(send).toHaveBeenCalledTimes(1);
  expect(send.mock.calls[0][0].attachments.map((a) => a.filename)).toEqual(['report.pdf']);
  expect(toasts).toEqual(['Message sent']);
  expect(current).toBeNull();
});

it('a file that cannot be read stops the send and leaves the draft open', async () => {
  render(<Frame />);
  pick(file('report.pdf'));
  press('Send');
  await endReads('fail');
  expect(send).not.toHaveBeenCalled();
  expect(toasts).toEqual(["Couldn't read the file"]);
  expect(current).toEqual(firstDraft);
  expect(screen.getByRole('button', { name: 'Send' })).toHaveProperty('disabled', false);
});

it.each([
  ['discarded', () => press('Discard draft'), null],
  ['closed', () => press('Close and discard'), null],
  ['discarded while Send waits for it', () => (press('Send'), press('Discard draft')), null],
  ['replaced by a reply', () => press('Start a reply'), reply],
])('a file read that ends after its draft was %s is dropped', async (_what, leave, after) => {
  render(<Frame />);
  pick(file('report.pdf'));
  leave();
  await settle();
  await endReads();
  expect(current).toEqual(after);
  expect(send).not.toHaveBeenCalled();
});

it('batches whose reads end together all join the draft, with the edits made meanwhile', async () => {
  render(<Frame />);
  pick(file('a.txt'));
  fireEvent.change(screen.getByRole('textbox', { name: 'Subject' }), { target: { value: 'Both files' } });
  pick(file('b.txt'), file('c.txt'));
  await endReads();
  expect(current?.subject).toBe('Both files');
  expect(attachedNames()).toEqual(['a.txt', 'b.txt', 'c.txt']);
});

it('two batches that fit the budget one at a time but not together: the second is refused', async () => {
  const MB = 1_048_576;
  render(<Frame provider="outlook" />);
  pick(file('first.bin', 2 * MB));
  pick(file('second.bin', 2 * MB));
  await endReads();
  expect(attachedNames()).toEqual(['first.bin']);
  expect(toasts).toEqual(["That's too big to send"]);
});

it('a file a few bytes over the budget is refused with a total that reads as over it', async () => {
  const MB = 1_048_576;
  render(<Frame provider="outlook" />);
  pick(file('just-over.bin', 3 * MB + 1));
  await endReads();
  expect(attachedNames()).toBeUndefined();
  expect(descriptions).toEqual(['Attachments can add up to 3 MB per message; these would be 3.000003 MB.']);
});

it('a send answered after its draft was replaced leaves the new draft open, with the file attached to it meanwhile', async () => {
  let answer = () => {};
  send.mockReturnValue(new Promise<string>((resolve) => (answer = () => resolve('sent'))));
  render(<Frame />);
  press('Send');
  await settle();
  expect(send).toHaveBeenCalledTimes(1);
  press('Start a reply');
  pick(file('notes.txt'));
  await act(async () => answer());
  await endReads();
  expect(toasts).toEqual(['Message sent']);
  expect(current).toEqual({ ...reply, attachments: [expect.objectContaining({ filename: 'notes.txt' })] });
});

// The window leaves with a short animation; until it is gone it is still in the page, with the
// focus where it was, and a key held down or a second click lands on it. `holdMotion` keeps it
// on its way out for as long as the test looks.
const holdMotion = () => {
  presence.hold = true;
  onTestFinished(() => void (presence.hold = false));
};

it.each([
  ['Ctrl+Enter held down', () => fireEvent.keyDown(screen.getByRole('textbox', { name: 'Message' }), { key: 'Enter', ctrlKey: true })],
  ['a second click on Send', () => press('Send')],
])('%s while the sent draft closes does not send it again', async (_how, again) => {
  holdMotion();
  render(<Frame />);
  const body = screen.getByRole('textbox', { name: 'Message' });
  again();
  await settle();
  expect(toasts).toEqual(['Message sent']);
  expect(current).toBeNull();
  expect(document.body.contains(body)).toBe(true);
  again();
  await settle();
  expect(send).toHaveBeenCalledTimes(1);
  expect(toasts).toEqual(['Message sent']);
});

it('Ctrl+Enter in a discarded draft as it closes sends nothing', async () => {
  holdMotion();
  render(<Frame />);
  const body = screen.getByRole('textbox', { name: 'Message' });
  press('Discard draft');
  await settle();
  expect(current).toBeNull();
  expect(document.body.contains(body)).toBe(true);
  fireEvent.keyDown(body, { key: 'Enter', ctrlKey: true });
  await settle();
  expect(send).not.toHaveBeenCalled();
});

it('a draft brought back by Undo while its window was leaving can be sent', async () => {
  holdMotion();
  render(<Frame />);
  press('Discard draft');
  await settle();
  expect(toasts).toEqual(['Draft discarded']);
  act(() => toastAction.click?.());
  expect(current).toEqual(firstDraft);
  fireEvent.keyDown(screen.getByRole('textbox', { name: 'Message' }), { key: 'Enter', ctrlKey: true });
  await settle();
  expect(send).toHaveBeenCalledTimes(1);
  expect(send.mock.calls[0][0].subject).toBe('Report');
  expect(current).toBeNull();
});

it('Ctrl+Enter held down after a refused send does not send again; pressing it anew does', async () => {
  send.mockRejectedValue('Account is not connected');
  render(<Frame />);
  const body = screen.getByRole('textbox', { name: 'Message' });
  fireEvent.keyDown(body, { key: 'Enter', ctrlKey: true });
  await settle();
  expect(toasts).toEqual(["Couldn't send the message"]);
  // The key stays down: the keyboard repeats it.
  for (let i = 0; i < 3; i++) {
    fireEvent.keyDown(body, { key: 'Enter', ctrlKey: true, repeat: true });
    await settle();
  }
  expect(send).toHaveBeenCalledTimes(1);
  expect(toasts).toEqual(["Couldn't send the message"]);
  expect(current).toEqual(firstDraft);
  fireEvent.keyDown(body, { key: 'Enter', ctrlKey: true });
  await settle();
  expect(send).toHaveBeenCalledTimes(2);
});

it('the Cc button puts the focus in the Cc field it shows', () => {
  render(<Frame />);
  const cc = screen.getByRole('button', { name: 'Cc' });
  cc.focus();
  press('Cc');
  expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Cc' }));
});

const twoFrames = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));

it.each([
  // The user clicks into Subject before the window's own first frame, which would put the focus
  // in the message text (the draft has a recipient): Subject keeps it.
  ['a field the user goes into before the window has settled keeps the focus', 'Subject'],
  ['a window that opens with the focus elsewhere takes it into the message text', null],
])('%s', async (_case, clicked) => {
  render(<Frame />);
  if (clicked !== null) screen.getByRole('textbox', { name: clicked }).focus();
  await twoFrames();
  expect(document.activeElement).toBe(screen.getByRole('textbox', { name: clicked ?? 'Message' }));
});

it('a new message opened while the discarded one is still leaving takes the focus', async () => {
  holdMotion();
  render(<Frame />);
  await twoFrames();
  press('Discard draft');
  await settle();
  expect(current).toBeNull();
  const opener = screen.getByRole('button', { name: 'Start a new message' });
  opener.focus();
  press('Start a new message');
  await twoFrames();
  expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'To' }));
});

it('Tab goes round inside the window, open or minimised, and never out of it', async () => {
  render(<Frame />);
  await twoFrames();
  const panel = screen.getByTestId('compose-window');
  const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey });
  const label = () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent;

  screen.getByRole('button', { name: 'Discard draft' }).focus();
  tab();
  expect(label()).toBe('Minimize');
  tab(true);
  expect(label()).toBe('Discard draft');
  // Between two controls the browser moves the focus itself: nothing is taken from it there.
  screen.getByRole('textbox', { name: 'Subject' }).focus();
  expect(fireEvent.keyDown(document.activeElement!, { key: 'Tab' })).toBe(true);
  expect(label()).toBe('Subject');

  // Escape minimises the window onto its Expand button; Tab goes round its title bar's two.
  fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
  expect(label()).toBe('Expand');
  tab(true);
  expect(label()).toBe('Close and discard');
  tab();
  expect(label()).toBe('Expand');
  expect(panel.contains(document.activeElement)).toBe(true);
});
