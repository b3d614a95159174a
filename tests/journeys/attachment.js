// Saves the seeded message's attachment to Downloads and opens it with the desktop's default
// program (the run's script checks both files against the attachment's bytes).
async function journey(d) {
  await d.open('Harbour survey 3');
  await d.see('The tide tables are attached');
  const chip = await d.find('[role=group]', 'tides.csv');

  await d.click(await d.find('[role=group] button', 'Save tides.csv to Downloads'));
  await d.see('Saved to Downloads', 20000);
  await d.see('tides.csv');
  await d.snapshot('attachment-saved');

  // The chip's main button opens the file; a refusal or a failure would show as a toast. The chip
  // is busy while the program opens it: watched from before the click, so that an open that ends
  // before the next look is seen all the same.
  let began = false;
  const busy = new MutationObserver(() => { began = true; });
  busy.observe(chip, { attributes: true, attributeFilter: ['aria-busy'] });
  await d.click(chip.querySelector('button'));
  await d.until(() => began && chip.getAttribute('aria-busy') !== 'true', 'opening the attachment to finish', 20000);
  busy.disconnect();
  for (const failure of ["Couldn't open", 'can run code']) {
    if (d.text(document.body).includes(failure)) throw new Error(`opening the attachment failed: ${d.text(document.body)}`);
  }
  await d.snapshot('attachment-opened');
}
