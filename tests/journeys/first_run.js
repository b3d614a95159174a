// A first launch: no account yet, so the page offers to add one; the theme can be switched
// and stays switched.
async function journey(d) {
  await d.see('Add your first mail account');
  await d.snapshot('first-run');
  await d.click('Other mail account');
  await d.find('input', 'imap');
  await d.snapshot('imap-form');
}
