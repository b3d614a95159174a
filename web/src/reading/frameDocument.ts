// The document a message's HTML body is shown in. It runs in a sandboxed frame; its own content
// policy runs no script at all and keeps every remote address out until the reader asks for
// pictures, and even then lets in nothing but images.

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
    "script-src 'none'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

// Keep a value from closing the style element or the attribute it is written into.
const cssValue = (v: string) => v.replace(/[<>;{}"]/g, '').trim();

export function buildFrameDocument(html: string, theme: FrameTheme, picturesShown: boolean): string {
  const body = picturesShown ? html.split(BLOCKED_ATTR).join('src=') : html;
  const hideBlocked = picturesShown ? '' : 'img.blocked-remote-image{display:none}';
  const style =
    `:root{color-scheme:${theme.scheme}}` +
    `html,body{margin:0;background:transparent;color:${cssValue(theme.text)}}` +
    `body{font-family:"Sitka Text",Charter,Georgia,serif;font-size:15.5px;line-height:1.65;overflow-wrap:anywhere;word-break:break-word;padding:4px 20px 20px}` +
    `a{color:${cssValue(theme.primary)}}` +
    `img{max-width:100%;height:auto}${hideBlocked}` +
    `table{max-width:100%}` +
    `blockquote{margin:0 0 0 .5em;padding-left:1em;border-left:3px solid ${cssValue(theme.border)};color:${cssValue(theme.muted)}}` +
    `p:first-child{margin-top:12px}`;
  return (
    '<!doctype html><html><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${framePolicy(picturesShown)}">` +
    `<meta name="color-scheme" content="${theme.scheme}">` +
    '<base target="_blank">' +
    `<style>${style}</style></head><body>${body}</body></html>`
  );
}

/** Whether a link may go to the native opener: web and mailto addresses only. */
export const isOpenableLink = (href: string) => /^(https?:|mailto:)/i.test(href);
