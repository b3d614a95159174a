// A later launch over the same data folder finds everything as the earlier journeys left it,
// and search answers from the index rebuilt at start-up.
async function journey(d) {
  const p = journeyParams;
  const rowOf = (subject, timeout) => d.find(d.rows, subject, timeout);
  const absent = (subject) => {
    if (d.findAll(d.rows, subject).length > 0) throw new Error(`"${subject}" is still listed`);
  };

  await d.find(`nav section[aria-label="${p.user}@example.org"]`, undefined, 30000);
  await d.click(await d.find('nav button', /^inbox\b/i));
  await rowOf('Harbour survey 3', 20000);
  await rowOf('Harbour survey 1');
  const flagged = await rowOf('Harbour survey 2');
  if (!flagged.querySelector('[aria-label=Flagged]')) throw new Error('Harbour survey 2 lost its flag');
  if (d.findAll(d.rows, 'Harbour survey 1')[0].querySelector('[aria-label=Flagged]')) {
    throw new Error('Harbour survey 1 is flagged');
  }
  absent('Pilot roster');
  absent('Dredging notice');

  // The theme chosen earlier is the one applied.
  const theme = localStorage.getItem('theme');
  if (!theme || theme === 'system') throw new Error(`the theme is back to "${theme}"`);
  if (document.documentElement.getAttribute('data-theme') !== theme) {
    throw new Error(`the page shows theme "${document.documentElement.getAttribute('data-theme')}", not "${theme}"`);
  }
  await d.snapshot('restart-inbox');

  await d.click(await d.find('nav button', /^Archive\b/));
  await rowOf('Pilot roster', 20000);
  await d.click(await d.find('nav button', /^Trash\b/));
  await d.see('Nothing in', 20000);
  absent('Dredging notice');

  await d.click(await d.find('nav button', /^inbox\b/i));
  await d.open('Harbour survey 1');
  await d.see('2 messages in this conversation', 20000);
  await d.see('Berth 1 is booked for Thursday at high water');
  await d.field('Search mail', 'keel');
  await d.gone('Harbour survey 3', 30000);
  await rowOf('Harbour survey 2');
  await rowOf('Harbour survey 1');
  await d.snapshot('restart-search');
  await d.field('Search mail', 'dredging');
  await d.see('No matches', 20000);
  await d.click('Clear search');
}
