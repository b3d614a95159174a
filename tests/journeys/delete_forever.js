// Tidies the inbox: one conversation goes to Archive for good, another to Trash and from
// there off the server (the run's script looks at the server's mailboxes afterwards).
async function journey(d) {
  // The launch's own background sync may still be storing what it fetched: the moves below must
  // stand all the same.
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
  await d.see('Moved to Trash');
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
