// A new user adds an IMAP account, finds the mail the server holds, reads it, searches it,
// archives a conversation and takes it back with Undo, flags one, changes the theme.
async function journey(d) {
  const p = journeyParams;
  await d.see('Add your first mail account');
  await d.click('Other mail account');
  await d.field('Email address', `${p.user}@example.org`);
  await d.field('Display name', 'Harbour');
  await d.field('Password', p.password);
  await d.field('IMAP server', 'localhost');
  await d.field('SMTP server', 'localhost');
  const ports = d.findAll('input', 'Port');
  await d.fill(ports[0], String(p.imapPort));
  await d.fill(ports[1], String(p.smtpPort));
  await d.field('Username', p.user);
  await d.snapshot('imap-form-filled');
  await d.click('Add account');

  // The account syncs at once: the three messages show up in the list.
  await d.see('Harbour survey 3', 60000);
  await d.see('Harbour survey 1', 30000);
  await d.snapshot('inbox');

  // Read the one with the attachment.
  await d.click(await d.find('[role=option], [role=row], li, [data-thread-id]', 'Harbour survey 3'));
  await d.see('The tide tables are attached');
  await d.see('tides.csv');
  await d.snapshot('reading');

  // Search finds the message by a word of its body.
  await d.field('Search mail', 'keel');
  await d.see(/Harbour survey [12]/);
  await d.snapshot('search');
  await d.click('Clear search');

  // Archive with the shortcut, then Undo puts it back.
  await d.open('Harbour survey 2');
  await d.key('e', {}, document.body);
  // The notice with its Undo lasts a few seconds unless the pointer is on it, as a user's would
  // be on the way to Undo. The pointer is put there in the same step the notice is found: the
  // runner's real press below comes a round trip later, which on a busy machine can outlast the
  // notice. Then it rests there while the window is photographed.
  const notice = await d.until(() => d.findAll('[data-sonner-toast]', 'Archived')[0], 'the notice "Archived"', 20000);
  d.hover(notice);
  await d.press(notice);
  await d.snapshot('archived');
  await d.click('Undo');

  // Flag the conversation that came back (Undo leaves the next one selected).
  await d.open('Harbour survey 2');
  await d.click(await d.find('[role=toolbar] button', /^Flag$/));
  await d.button('Remove flag', 20000);

  // Another theme through the command palette; the choice is kept for the next launch.
  const before = localStorage.getItem('theme');
  await d.key('k', { ctrlKey: true }, document.body);
  await d.click('Change theme');
  await d.until(() => localStorage.getItem('theme') !== before, `the theme to change from ${before}`);
  await d.snapshot('theme');
}
