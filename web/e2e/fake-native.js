// Stand-in for the native side inside the page: answers the commands from window.__WORLD__,
// records every call in window.__calls and every answer in window.__answered (with its time), and lets a test emit `mail` events. A command listed
// in world.fail is refused with that text (a list of texts is used up one per call); world.delay
// holds "<command>" or "<command>:<id>" → milliseconds before the answer. The answers of the
// commands named in world.hold wait until the test calls window.__release(command).
(() => {
  // The native side answers the top-level page only, as the window's bridge does.
  if (window !== window.top) return;
  const w = window.__WORLD__ || {};
  const calls = (window.__calls = []);
  const answered = (window.__answered = []);
  const listeners = new Map();
  let nextHandle = 1;
  const folderIds = () => (w.folders || []).filter((f) => f.folder_type === 'inbox').map((f) => f.id);
  const answer = (cmd, args) => {
    switch (cmd) {
      case 'accounts':
        return w.accounts || [];
      case 'folders':
        return w.folders || [];
      case 'threads': {
        const all = w.threads || [];
        if (args.folderId) return all.filter((t) => t.folder_id === args.folderId);
        const inboxes = folderIds();
        return inboxes.length ? all.filter((t) => inboxes.includes(t.folder_id)) : all;
      }
      case 'thread': {
        const d = (w.details || {})[args.id];
        if (!d) throw `thread ${args.id}`;
        return d;
      }
      case 'search':
        return (w.hits || {})[args.q] || [];
      case 'sync':
        return { new_count: w.syncCount ?? 0, failed: w.syncFailed ?? [] };
      case 'open_attachment':
        return (w.openPaths || {})[args.id] ?? null;
      case 'save_attachment':
        return `/home/me/Downloads/${args.id}`;
      default:
        // world.answers holds fixed answers of the other commands (sign_in_ready, sign_in ...).
        return (w.answers || {})[cmd] ?? null;
    }
  };
  const held = new Map((w.hold || []).map((cmd) => [cmd, []]));
  window.__release = (cmd) => {
    const waiting = held.get(cmd) || [];
    held.delete(cmd);
    for (const go of waiting) go();
  };
  const delayOf = (cmd, args) => {
    const d = w.delay || {};
    return d[`${cmd}:${args.id ?? args.q ?? args.folderId ?? ''}`] ?? d[cmd] ?? 0;
  };
  window.__TIDEWELL__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      // The answer is made (and copied, as the real bridge hands over a fresh value) when the
      // call arrives; the delay then stands for the native side's time.
      let value;
      let error;
      try {
        value = JSON.parse(JSON.stringify(answer(cmd, args)));
      } catch (e) {
        error = e;
      }
      return new Promise((resolve, reject) => {
        const settle = () => {
          const fail = (w.fail || {})[cmd];
          if (fail !== undefined) {
            const text = Array.isArray(fail) ? fail.shift() : fail;
            if (text !== undefined) return reject(text);
          }
          if (error !== undefined) return reject(error);
          answered.push({ cmd, args, at: performance.now() });
          resolve(value);
        };
        setTimeout(() => (held.has(cmd) ? held.get(cmd).push(settle) : settle()), delayOf(cmd, args));
      });
    },
    listen(event, handler) {
      const handle = nextHandle++;
      listeners.set(handle, { event, handler });
      return Promise.resolve(handle);
    },
    unlisten(handle) {
      listeners.delete(handle);
      return Promise.resolve(null);
    },
  };
  window.__emit = (event, payload) => {
    for (const l of listeners.values()) if (l.event === event) l.handler(payload);
  };
})();
