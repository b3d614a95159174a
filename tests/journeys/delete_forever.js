// Tidies the inbox: one conversation goes to Archive for good, another to Deleted and from
// there off the server (the run's script looks at the server's mailboxes afterwards).
async function journey(d) {
  const rows = '[role=option], [role=row], li, [data-thread-id]';
  // Opens a conversation from the list and waits until the reading pane shows it. A click that
  // lands while the list is being replaced (a reload, a search cleared) is made again.
  const open = async (subject, timeout = 30000) => {
    const shown = () => d.findAll('article h1', new RegExp(`^${subject}$`)).length > 0;
    const end = Date.now() + timeout;
    while (!shown()) {
      if (Date.now() > end) throw new Error(`the reading pane never showed ${subject}`);
      await d.click(await d.find(rows, subject, timeout));
      for (let i = 0; i < 30 && !shown(); i++) await d.sleep(100);
    }
  };
  // The launch's own sync first: a move made while it stores what it fetched before the move
  // would be undone by it until the next sync.
  await d.click('Sync now');
  await d.see(/up to date|new messages?/, 60000);

  await open('Pilot roster');
  await d.see('pilot roster for January');
  await d.click(await d.find('[role=toolbar] button', /^Archive$/));
  await d.see('Archived');
  await d.gone('pilot roster for January');

  await open('Dredging notice');
  await d.see('Dredging starts at the north quay');
  await d.click(await d.find('[role=toolbar] button', /^Delete$/));
  await d.see('Moved to Deleted');
  await d.gone('Dredging starts at the north quay');

  await d.click(await d.find('nav button', /^Trash\b/));
  await open('Dredging notice');
  await d.click(await d.find('[role=toolbar] button', /^Delete$/));
  await d.see('Delete permanently?');
  await d.snapshot('confirm-delete');
  await d.click(await d.find('[role=dialog] button', /^Delete permanently$/));
  await d.see('Deleted permanently', 20000);
  await d.gone('Dredging notice', 20000);
  await d.see('Nothing in');
  await d.snapshot('deleted');
}
