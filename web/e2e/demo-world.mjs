// A small mailbox of two accounts that shows every kind of row, folder and card.
import { account, detail, folder, message, thread } from './world.mjs';

export function demoWorld() {
  const accounts = [
    account(1, { name: 'Ada Lovelace', email: 'ada@analytical.example', provider_type: 'gmail', last_sync_at: new Date(Date.now() - 4 * 60000).toISOString() }),
    account(2, { name: 'Work', email: 'ada@engines.example', provider_type: 'outlook', connection_status: 'error' }),
  ];
  const folders = [
    folder('acc_1', 'f_inbox', 'Inbox', 'inbox', { unread_count: 3, total_count: 40 }),
    folder('acc_1', 'f_sent', 'Sent', 'sent'),
    folder('acc_1', 'f_drafts', 'Drafts', 'drafts', { total_count: 2 }),
    folder('acc_1', 'f_trash', 'Trash', 'trash'),
    folder('acc_1', 'f_work', 'Work', 'custom'),
    folder('acc_1', 'f_a2019', 'Archive 2019', 'custom'),
    folder('acc_1', 'f_starred', 'Starred', 'starred'),
    folder('acc_1', 'f_spam', 'Spam', 'spam', { unread_count: 5 }),
    folder('acc_2', 'g_inbox', 'Inbox', 'inbox', { unread_count: 4 }),
  ];
  const names = ['Charles Babbage', 'Mary Somerville', 'Team Inbox', 'Augustus De Morgan', 'Michael Faraday', 'Caroline Herschel', 'Luigi Menabrea', 'Sophie Germain'];
  const subjects = [
    'Notes on the Analytical Engine',
    'Re: Dinner on Thursday',
    'Your weekly digest',
    'Lecture slides and the problem set',
    'Experimental researches, part two',
    'Comet sighting last night',
    'Translation draft for review',
    'Elasticity paper',
  ];
  const threads = names.map((n, i) =>
    thread(i + 1, i < 6 ? 'f_inbox' : 'g_inbox', i < 6 ? 'acc_1' : 'acc_2', {
      subject: subjects[i],
      snippet: 'I have been thinking about the way the engine might weave algebraic patterns, just as the Jacquard loom weaves flowers and leaves.',
      latest_from: { name: n, email: `${n.split(' ')[0].toLowerCase()}@example.org` },
      last_message_at: new Date(Date.now() - [5, 90, 60 * 30, 60 * 24 * 3, 60 * 24 * 20, 60 * 24 * 400, 60 * 24 * 8, 60 * 24 * 2][i] * 60000).toISOString(),
      unread_count: [1, 0, 2, 0, 0, 0, 1, 0][i],
      message_count: [3, 2, 1, 1, 4, 1, 1, 1][i],
      has_attachments: [true, false, false, true, false, false, false, false][i],
      is_flagged: [false, true, false, false, false, false, true, false][i],
    }),
  );
  const t1 = threads[0];
  const html = (origin) =>
    `<p>Dear Ada,</p><p>The engine's <a href="https://example.org/notes">notes</a> are ready. See the picture below:</p>` +
    `<p><img class="blocked-remote-image" data-blocked-src="${origin}/img/diagram.svg" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" alt="diagram" width="320" height="120"></p>` +
    `<blockquote>On Monday, you wrote: the loom is a fine analogy.</blockquote><p>Yours, Charles</p>`;
  const details = {
    [t1.id]: detail(t1, [
      message('m1', t1.id, { from: { name: 'Charles Babbage', email: 'charles@example.org' }, snippet: 'First thoughts on the engine.', received_at: new Date(Date.now() - 3 * 86400000).toISOString() }),
      message('m2', t1.id, { from: { name: null, email: 'ada@analytical.example' }, snippet: 'A reply from me.', is_read: false, body_text: 'Thank you, Charles.\n\nI will send the translation with my notes attached.\n\n— Ada' }),
      message('m3', t1.id, {
        from: { name: 'Charles Babbage', email: 'charles@example.org' },
        to: [{ name: 'Ada Lovelace', email: 'ada@analytical.example' }, { name: '', email: 'mary@example.org' }],
        cc: [{ name: 'Augustus', email: 'augustus@example.org' }],
        body_html: '__HTML__',
        attachments: [
          { id: 'att1', message_id: 'm3', filename: 'engine-diagram.pdf', content_type: 'application/pdf', size_bytes: 734003, content_id: null },
          { id: 'att2', message_id: 'm3', filename: 'notes.txt', content_type: 'text/plain', size_bytes: 1536, content_id: null },
        ],
        has_attachments: true,
      }),
    ]),
  };
  for (const t of threads.slice(1)) details[t.id] = detail(t, [message(`m_${t.id}`, t.id, { subject: t.subject, from: t.latest_from })]);
  return { world: { accounts, folders, threads, details }, html };
}

/** The demo world with its HTML message pointing at `origin` for its remote picture. */
export function demoWorldAt(origin) {
  const { world, html } = demoWorld();
  const m3 = world.details.t1.messages[2];
  m3.body_html = html(origin);
  return world;
}
