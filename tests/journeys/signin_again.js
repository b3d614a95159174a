// The Google or Microsoft account of the sign-in journey after a restart: it is loaded with
// the secrets the keyring kept, its mail is still there, and "Sync now" reaches the provider.
async function journey(d) {
  const p = journeyParams;
  await d.find('section', p.email, 30000);
  await d.see('Pilot boarding times', 30000);
  await d.click('Sync now');
  await d.see("You're up to date", 60000);
  await d.snapshot(`${p.provider}-after-restart`);
}
