// The document a message's HTML body is shown in. It runs in a sandboxed frame; its own content
// policy runs no script but the frame's relay (frame-relay.js, named by its hash) and keeps every
// remote address out until the reader asks for pictures, and even then lets in nothing but images.
import relay from './frame-relay.js?raw';

/** The relay's hash source; the page's own policy names it too (the build hashes every script). */
export const FRAME_RELAY_HASH = "'sha256-LTcpwlAmBfjSBZH33+nwn3wVzyxvWWaeck43Tapuw0E='";
export const FRAME_RELAY = relay;

export interface FrameTheme {
  scheme: 'light' | 'dark';
  text: string;
  primary: string;
  border: string;
  muted: string;
}

const BLOCKED_ATTR = 'data-blocked-src=';

export const hasBlockedPictures = (html: string) => html.includes(BLOCKED_ATTR);

/** The frame's content policy: images from data: and cid: only, plus the web once shown. */
export function framePolicy(picturesShown: boolean): string {
  const images = picturesShown ? "img-src data: cid: https: http:" : 'img-src data: cid:';
  return [
    "default-src 'none'",
    images,
    "style-src 'unsafe-inline'",
    'font-src data:',
    `script-src ${FRAME_RELAY_HASH}`,
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

// Keep a value from closing the style element or the attribute it is written into.
const cssValue = (v: string) => v.replace(/[<>;{}"]/g, '').trim();

// HTML mail is written for a light page: senders set their own dark text (color:#222) far more
// often than a background, and the sanitiser keeps their colours. In the dark theme the letter
// is therefore drawn on a light sheet of its own, inset in the card, with the light theme's
// colours, as other mail clients do; plain-text bodies, drawn by the page, follow the theme.
// The sheet is an element of its own: a background on the root or the body would fill the
// frame's whole canvas, and the root keeps the page's scheme, so the canvas stays transparent.
const LIGHT_LETTER: FrameTheme = { scheme: 'light', text: '#1a1823', primary: '#5a3fd4', border: '#e1dfe8', muted: '#64616f' };
const LIGHT_SHEET = '.letter{color-scheme:light;background:#fff;margin:8px 0 0;padding:4px 12px 16px;border-radius:8px}body{padding:0 8px 8px}';

// A refresh written into the letter (<meta http-equiv="refresh">) would take the frame elsewhere
// with no script at all; such elements are taken out before the letter is written into it.
function withoutRefresh(html: string): string {
  if (!/refresh/i.test(html)) return html;
  const inert = document.createElement('template');
  inert.innerHTML = html;
  const refreshes = Array.from(inert.content.querySelectorAll('meta[http-equiv]')).filter(
    (meta) => meta.getAttribute('http-equiv')!.trim().toLowerCase() === 'refresh',
  );
  if (refreshes.length === 0) return html;
  for (const meta of refreshes) meta.remove();
  return inert.innerHTML;
}

export function buildFrameDocument(html: string, pageTheme: FrameTheme, picturesShown: boolean): string {
  const sheet = pageTheme.scheme === 'dark';
  const theme = sheet ? LIGHT_LETTER : pageTheme;
  const letter = withoutRefresh(html);
  const body = picturesShown ? letter.split(BLOCKED_ATTR).join('src=') : letter;
  const hideBlocked = picturesShown ? '' : 'img.blocked-remote-image{display:none}';
  const style =
    `:root{color-scheme:${pageTheme.scheme}}` +
    `html,body{margin:0;background:transparent;color:${cssValue(theme.text)}}` +
    `body{font-family:"Sitka Text",Charter,Georgia,serif;font-size:15.5px;line-height:1.65;overflow-wrap:anywhere;word-break:break-word;padding:4px 20px 20px}` +
    `a{color:${cssValue(theme.primary)}}` +
    `img{max-width:100%;height:auto}${hideBlocked}` +
    `table{max-width:100%}` +
    `blockquote{margin:0 0 0 .5em;padding-left:1em;border-left:3px solid ${cssValue(theme.border)};color:${cssValue(theme.muted)}}` +
    `p:first-child{margin-top:12px}` +
    (sheet ? LIGHT_SHEET : '');
  return (
    '<!doctype html><html><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${framePolicy(picturesShown)}">` +
    `<script>${relay}</script>` +
    `<meta name="color-scheme" content="${pageTheme.scheme}">` +
    '<base target="_blank">' +
    `<style>${style}</style></head><body><div class="letter">${body}</div></body></html>`
  );
}

/** Whether a link may go to the native opener: web and mailto addresses only. */
export const isOpenableLink = (href: string) => /^(https?:|mailto:)/i.test(href);
