import { afterEach, describe, expect, it } from 'vitest';
import { installFocusReturn } from './focusReturn';

let uninstall: (() => void) | null = null;
afterEach(() => {
  uninstall?.();
  uninstall = null;
  document.body.innerHTML = '';
});

const settled = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
const byId = (id: string) => document.getElementById(id) as HTMLElement;

function page(html: string) {
  document.body.innerHTML = html;
  uninstall = installFocusReturn(document);
}

describe('the focus when a window or dialog closes', () => {
  it('goes back to where it was before the window, also through windows closed on the way', async () => {
    page(`<div role="listbox" tabindex="-1" id="list"></div>
      <div role="dialog" id="compose"><textarea id="message"></textarea></div>
      <div role="alertdialog" data-state="open" id="ask"><button id="dont">Don't send</button></div>`);
    byId('list').focus();
    byId('message').focus();
    byId('dont').focus();
    // The question about the message closes: back in the message.
    byId('ask').remove();
    await settled();
    expect(document.activeElement).toBe(byId('message'));
    // The compose window closes: back on the list it was opened from.
    byId('compose').remove();
    await settled();
    expect(document.activeElement).toBe(byId('list'));
  });

  it('leaves alone a focus the user moved, a removal elsewhere, and a frame', async () => {
    page(`<button id="rail">Inbox</button><iframe id="letter"></iframe><div id="box"><button id="inner">x</button></div><p id="other"></p>`);
    byId('rail').focus();
    byId('letter').focus();
    byId('inner').focus();
    byId('inner').blur();
    byId('other').remove();
    await settled();
    // A blur with the element still there is the user's (a press on the page's background).
    expect(document.activeElement).toBe(document.body);
    byId('rail').focus();
    byId('letter').focus();
    byId('inner').focus();
    byId('box').remove();
    await settled();
    // Never back into a letter's frame: only the user's press puts the focus there.
    expect(document.activeElement).toBe(byId('rail'));
  });

  it('stays on the page where the user left a field for it, and where an element of the list goes', async () => {
    page(`<div data-shortcut-area><input id="search"><div role="listbox" tabindex="-1" id="list"></div></div>
      <div role="dialog" id="compose"><input id="to"></div>
      <div cmdk-dialog role="dialog" id="palette"><input id="find"></div>`);
    // Escape out of the search leaves the focus on the page; the palette opens and closes.
    byId('search').focus();
    byId('search').blur();
    await settled();
    byId('find').focus();
    byId('palette').remove();
    await settled();
    expect(document.activeElement).toBe(document.body);
    // From the message being written to the list, whose element the next list replaces.
    byId('to').focus();
    byId('list').focus();
    byId('list').remove();
    await settled();
    expect(document.activeElement).toBe(document.body);
    // Back in the message, a question comes and goes: back in the message.
    byId('to').focus();
    const ask = document.createElement('button');
    byId('compose').append(ask);
    ask.focus();
    ask.remove();
    await settled();
    expect(document.activeElement).toBe(byId('to'));
  });

  it('stays inside a modal dialog that is open', async () => {
    page(`<button id="rail">Add account</button>
      <div role="dialog" data-state="open"><button id="back">All account types</button><div id="step"><button id="pick">Other</button></div></div>`);
    byId('rail').focus();
    byId('back').focus();
    byId('pick').focus();
    byId('step').remove();
    await settled();
    expect(document.activeElement).toBe(byId('back'));
    byId('back').remove();
    await settled();
    // Nothing of the dialog is left to go back to: the dialog keeps the focus itself.
    expect(document.activeElement).not.toBe(byId('rail'));
  });
});
