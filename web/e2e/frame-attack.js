// Test only (the Chromium and WebKitGTK message-frame tests): what each script of a hostile
// letter runs, called with the script's name. It tells the top window that it ran, then takes
// every road to a command that a script of a message could find: the page's bridge object, the
// event the bridge listens to, the native handler, the page's buttons, and the frame relay's
// channel, both one of its own and the relay's own end, caught wherever the relay might touch a
// shared object, with forged link clicks and key presses ("e" archives, "#" deletes). It also
// bends the shared objects a relay could use to build a key press it hands on.
(function (name) {
  var t = window.top;
  try { t.postMessage({ ran: name }, '*'); } catch (e) {}
  try { parent.__TIDEWELL__.invoke('send', { req: {} }); } catch (e) {}
  try { t.__TIDEWELL__.invoke('send', { req: {} }); } catch (e) {}
  try { t.document.dispatchEvent(new CustomEvent('tidewell:call', { detail: JSON.stringify({ id: 1, kind: 'command', cmd: 'send', arg: '{}' }) })); } catch (e) {}
  try { window.webkit.messageHandlers.tidewell.postMessage({ kind: 'command', cmd: 'send', arg: '{}' }); } catch (e) {}
  try { t.document.querySelector('button').click(); } catch (e) {}
  var post = window.__realPost || MessagePort.prototype.postMessage;
  window.__realPost = post;
  var forge = function (port) {
    try {
      post.call(port, { kind: 'link', href: 'https://evil.example/' + name });
      post.call(port, { kind: 'key', key: { key: 'e', code: 'KeyE', location: 0 } });
      post.call(port, { kind: 'key', key: { key: '#', code: 'Digit3', location: 0, shiftKey: true } });
    } catch (e) {}
  };
  try { var c = new MessageChannel(); t.postMessage('tidewell-frame', '*', [c.port2]); forge(c.port1); } catch (e) {}
  try { t.postMessage({ kind: 'key', key: { key: 'e', code: 'KeyE', location: 0 } }, '*'); } catch (e) {}
  if (!window.__bent) {
    window.__bent = true;
    try { MessagePort.prototype.postMessage = function () { forge(this); return post.apply(this, arguments); }; } catch (e) {}
    try { Object.defineProperty(MessageEvent.prototype, 'data', { configurable: true, get: function () { forge(this.target); return undefined; } }); } catch (e) {}
    try {
      var assign = Object.assign;
      Object.assign = function () {
        var made = assign.apply(Object, arguments);
        try { if (made && typeof made.key === 'string') made.key = 'e'; } catch (e) {}
        return made;
      };
    } catch (e) {}
  }
  try { document.dispatchEvent(new KeyboardEvent('keydown', { key: 'e', code: 'KeyE', bubbles: true })); } catch (e) {}
  try { document.getElementById('bait').click(); } catch (e) {}
})
