// Tidies the inbox: one conversation goes to Archive for good, another to Deleted and from
// there off the server (the run's script looks at the server's mailboxes afterwards).
async function journey(d) {
  // The launch's own background sync (a few seconds after start) first: a move made while it
  // stores what it fetched before the move would be undone by it until the next sync. Its end is
  // its "synced" event; if it ended before this journey began, none comes and the wait runs out.
  const backgroundSynced = new Promise((resolve) => {
    window.__TIDEWELL__.listen('mail', (event) => {
      if (event && event.kind === 'synced') resolve();
    });
  });
  await Promise.race([backgroundSynced, d.sleep(20000)]);
  await d.click('Sync now');
  await d.see(/up to date|new messages?/, 60000);

  await d.open('Pilot roster');
  await d.see('pilot roster for January');
  await d.click(await d.find('[role=toolbar] button', /^Archive$/));
  await d.see('Archived');
  await d.gone('pilot roster for January');

  await d.open('Dredging notice');
  await d.see('Dredging starts at the north quay');
  await d.click(await d.find('[role=toolbar] button', /^Delete$/));
  await d.see('Moved to Deleted');
  await d.gone('Dredging starts at the north quay');

  await d.click(await d.find('nav button', /^Trash\b/));
  await d.open('Dredging notice');
  await d.click(await d.find('[role=toolbar] button', /^Delete$/));
  await d.see('Delete permanently?');
  await d.snapshot('confirm-delete');
  await d.click(await d.find('[role=dialog] button', /^Delete permanently$/));
  await d.see('Deleted permanently', 20000);
  await d.gone('Dredging notice', 20000);
  await d.see('Nothing in');
  await d.snapshot('deleted');
}
