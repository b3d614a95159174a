// A new user adds a Google or Microsoft account: picks the provider, signs in through the system
// browser (the run's scripted one, which consents at once), and finds the provider's mail in
// the window after the first sync: the account in the rail, its inbox, a label of its own.
// journeyParams: provider ("google" | "microsoft"), label ("Google" | "Microsoft"), email, and
// clientId when this build has no client of that provider (it is typed under Advanced).
async function journey(d) {
  const p = journeyParams;
  await d.see('Add your first mail account');
  await d.click(await d.find('button', `${p.label}`));
  if (p.clientId) {
    await d.see(`${p.label} sign-in isn't configured in this build`);
    await d.field('OAuth client ID', p.clientId);
  } else {
    await d.see('Your browser opens');
  }
  await d.snapshot(`${p.provider}-before-sign-in`);
  await d.click(`Sign in with ${p.label}`);

  // While the browser is out, the window offers the link to open again or copy by hand. (Not
  // clicked: a click the page dispatches itself carries no user activation, so WebKit refuses
  // the clipboard to it.)
  await d.see('Continue in your browser', 60000);
  await d.button('Open again');
  await d.button('Copy link');
  // The scripted browser goes on once this picture exists.
  await d.snapshot('waiting-for-browser');

  // Signed in: the account with its folders in the rail, its inbox's messages in the list.
  await d.find('section', p.email, 90000);
  await d.see('Pilot boarding times', 90000);
  await d.see('Dredging schedule');
  const label = await d.find(`section[aria-label="${p.email}"] button`, /^Harbour\b/, 30000);
  await d.snapshot(`${p.provider}-signed-in`);

  // The provider's own label holds its own message. (Matched from the start of the name: the
  // account's own button in the rail shows the e-mail address, which may hold the word too.)
  await d.click(label.isConnected ? label : await d.find(`section[aria-label="${p.email}"] button`, /^Harbour\b/));
  await d.click(await d.find('[role=option], [role=row], li, [data-thread-id]', 'Buoy inspection report', 20000));
  await d.see('two lamps need new batteries', 20000);
  await d.snapshot(`${p.provider}-label-message`);
}
