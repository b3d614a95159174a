import { describe, expect, it } from 'vitest';
import { buildFrameDocument, FRAME_RELAY, FRAME_RELAY_HASH, isOpenableLink } from './frameDocument';

const theme = { scheme: 'dark' as const, text: '#ecebf3', primary: '#9c8bff', border: '#2c2a36', muted: '#a19eae' };
const html = '<p>Hi</p><img class="blocked-remote-image" data-blocked-src="https://t.example/p.gif" src="data:image/gif;base64,AA==">';

function policyOf(doc: string): Map<string, string[]> {
  const content = new DOMParser().parseFromString(doc, 'text/html').querySelector('meta[http-equiv="Content-Security-Policy"]')!.getAttribute('content')!;
  return new Map(content.split(';').map((d) => d.trim().split(/\s+/)).map(([name, ...sources]) => [name, sources]));
}

describe('message frame document', () => {
  it('before pictures are shown, no directive names a remote source', () => {
    const policy = policyOf(buildFrameDocument(html, theme, false));
    expect(policy.get('default-src')).toEqual(["'none'"]);
    expect(policy.get('img-src')).toEqual(['data:', 'cid:']);
    for (const sources of policy.values()) {
      expect(sources.some((s) => /^(https?:|\*|'self')/.test(s) || s.includes('.'))).toBe(false);
    }
  });

  it('showing pictures lets web images in, and nothing else', () => {
    const policy = policyOf(buildFrameDocument(html, theme, true));
    expect(policy.get('img-src')).toEqual(['data:', 'cid:', 'https:', 'http:']);
    for (const [name, sources] of policy) if (name !== 'img-src') expect(sources.some((s) => s.startsWith('http'))).toBe(false);
  });

  it('refuses every script but the relay, with pictures hidden or shown: the frame relies on it', () => {
    for (const shown of [false, true]) {
      const doc = buildFrameDocument(html, theme, shown);
      const policy = policyOf(doc);
      expect(policy.get('script-src')).toEqual([FRAME_RELAY_HASH]);
      expect(policy.get('object-src')).toEqual(["'none'"]);
      // The relay is the first script, before any of the message.
      const scripts = new DOMParser().parseFromString(doc, 'text/html').querySelectorAll('script');
      expect(scripts.length).toBe(1);
      expect(scripts[0].textContent).toBe(FRAME_RELAY);
      expect(doc.indexOf('<script>')).toBeLessThan(doc.indexOf('<body>'));
    }
  });

  it('names the relay by the hash of its exact text, the one the build puts in the page policy', async () => {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(FRAME_RELAY)));
    expect(FRAME_RELAY_HASH).toBe(`'sha256-${btoa(String.fromCharCode(...digest))}'`);
    expect(FRAME_RELAY).toContain("window.parent.postMessage('tidewell-frame'");
    expect(/^[\x00-\x7f]*$/.test(FRAME_RELAY)).toBe(true);
  });

  it('takes out every refresh the letter asks for, and nothing else', () => {
    for (const meta of ['<meta http-equiv="refresh" content="0;url=https://e.example/">', '<META HTTP-EQUIV=" Refresh " CONTENT=0>', "<meta http-equiv='REFRESH' content='1'>"]) {
      const doc = new DOMParser().parseFromString(buildFrameDocument(`<p>Refresh your password</p>${meta}<p>b</p>`, theme, false), 'text/html');
      const kinds = Array.from(doc.querySelectorAll('meta[http-equiv]'), (m) => m.getAttribute('http-equiv')!.trim().toLowerCase());
      expect(kinds).toEqual(['content-security-policy']);
      expect(doc.querySelector('.letter')!.textContent).toBe('Refresh your passwordb');
    }
    // A letter that only speaks of refreshing is written as it came.
    expect(buildFrameDocument('<p>Refresh <b>now</b></p>', theme, false)).toContain('<div class="letter"><p>Refresh <b>now</b></p></div>');
  });

  it('the policy comes before anything the document loads', () => {
    const doc = buildFrameDocument(html, theme, false);
    expect(doc.indexOf('Content-Security-Policy')).toBeLessThan(doc.indexOf('<style>'));
    expect(doc.indexOf('Content-Security-Policy')).toBeLessThan(doc.indexOf('<body>'));
  });

  it('blocked pictures stay hidden until shown; then their own address comes first', () => {
    const before = buildFrameDocument(html, theme, false);
    expect(before).toContain('img.blocked-remote-image{display:none}');
    expect(before).toContain('data-blocked-src="https://t.example/p.gif"');
    const after = buildFrameDocument(html, theme, true);
    expect(after).not.toContain('data-blocked-src=');
    expect(after).not.toContain('display:none');
    const img = new DOMParser().parseFromString(after, 'text/html').querySelector('img')!;
    expect(img.getAttribute('src')).toBe('https://t.example/p.gif');
  });

  it('carries the light theme: scheme, colours, a base that opens elsewhere', () => {
    const light = { scheme: 'light' as const, text: '#101010', primary: '#5a3fd4', border: '#e1dfe8', muted: '#64616f' };
    const doc = new DOMParser().parseFromString(buildFrameDocument('<p>x</p>', light, false), 'text/html');
    expect(doc.querySelector('meta[name="color-scheme"]')!.getAttribute('content')).toBe('light');
    expect(doc.querySelector('base')!.getAttribute('target')).toBe('_blank');
    const css = doc.querySelector('style')!.textContent!;
    expect(css).toContain('color-scheme:light');
    expect(css).toContain('color:#101010');
    expect(css).toContain('a{color:#5a3fd4}');
    expect(css).not.toContain('background:#fff');
  });

  it('in the dark theme draws the letter on a light sheet with light colours', () => {
    const doc = new DOMParser().parseFromString(buildFrameDocument('<p style="color:#222">x</p>', theme, false), 'text/html');
    const css = doc.querySelector('style')!.textContent!;
    expect(css).toContain('.letter{color-scheme:light;background:#fff;');
    expect(css).toContain('color:#1a1823');
    expect(css).not.toContain('#ecebf3');
    expect(css).not.toContain('#9c8bff');
  });

  it('a colour value cannot end the style element', () => {
    const doc = buildFrameDocument('<p>x</p>', { ...theme, scheme: 'light', text: 'red</style><script>alert(1)</script>' }, false);
    expect(doc).not.toContain('</style><script>');
  });
});

describe('links', () => {
  it.each([
    ['https://example.org', true],
    ['HTTPS://EXAMPLE.ORG', true],
    ['http:foo', true],
    ['mailto:a@b.org', true],
    ['#', false],
    ['/relative', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
  ])('%s → %s', (href, ok) => expect(isOpenableLink(href)).toBe(ok));
});
