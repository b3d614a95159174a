// A new user adds a Google or Microsoft account: picks the provider, signs in through the system
// browser (the run's scripted one, which consents at once), and finds the provider's mail in
// the window after the first sync: the account in the rail, its inbox, a label of its own.
// journeyParams: provider ("google" | "microsoft"), label ("Google" | "Microsoft"), email,
// authorize (the authorization endpoint the sign-in goes to), client (the OAuth client it names)
// and clientId when this build has no client of that provider (it is typed under Advanced).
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

  // While the browser is out, the window offers the link to open again or copy by hand. "Copy
  // link", pressed with the real pointer, puts the authorization address on the clipboard: the
  // provider's endpoint with this sign-in's client, its loopback redirect and its PKCE challenge,
  // and where the desktop's opener is recorded, the very address the browser was given.
  await d.see('Continue in your browser', 60000);
  await d.button('Open again');
  await d.press(await d.button('Copy link'));
  await d.see('Link copied');
  const copied = await d.clipboard();
  const link = URL.canParse(copied) ? new URL(copied) : null;
  if (!link || `${link.origin}${link.pathname}` !== p.authorize) {
    throw new Error(`the clipboard holds "${copied}", not an address of ${p.authorize}`);
  }
  const query = link.searchParams;
  const redirect = URL.canParse(query.get('redirect_uri') ?? '') ? new URL(query.get('redirect_uri')) : null;
  if (query.get('client_id') !== p.client || !query.get('state') || !query.get('code_challenge') ||
      !redirect || redirect.protocol !== 'http:' || redirect.hostname !== '127.0.0.1') {
    throw new Error(`the copied address lacks the client ${p.client}, its state, challenge or loopback redirect: ${copied}`);
  }
  const opened = (await d.facilities())?.opened_uris;
  if (opened && !opened.includes(copied)) throw new Error(`the browser was given ${opened.join(', ')}, not the copied address`);
  // Time for the confirmation to fade in before the picture. (Under Xvfb the window's web view
  // leaves transitions at their start while the dialog is open; Chromium's picture shows it.)
  await d.sleep(400);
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
  // Opening it marked it read on the provider too: no failure came back (a local server answers
  // well within the pause).
  await d.sleep(1500);
  const shown = d.text(document.body);
  if (shown.includes("Couldn't")) throw new Error(`a failure is shown: ${shown.slice(shown.indexOf("Couldn't"), shown.indexOf("Couldn't") + 240)}`);
  await d.snapshot(`${p.provider}-label-message`);
}
