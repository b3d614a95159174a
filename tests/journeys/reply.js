// Replies to a conversation: the reply goes out through the SMTP server (the run's script reads
// what the server received) and its copy joins the conversation, before and after a sync.
async function journey(d) {
  await d.open('Harbour survey 1');
  await d.see('Soundings for berth 1');
  await d.click(await d.find('[role=toolbar] button', /^Reply$/));

  const compose = await d.find('[role=dialog]', 'Re: Harbour survey 1');
  const to = await d.find('[role=dialog] input', /^To$/);
  if (!to.value.includes('dana@example.org')) throw new Error(`the reply is addressed to "${to.value}"`);
  const subject = await d.find('[role=dialog] input', /^Subject$/);
  if (subject.value !== 'Re: Harbour survey 1') throw new Error(`the reply's subject is "${subject.value}"`);
  const body = await d.find('[role=dialog] textarea', 'Message');
  // The draft starts with the quote of the message replied to; the answer goes above it.
  if (!body.value.includes('> Soundings for berth 1')) throw new Error('the reply does not quote the message');
  await d.fill(body, `Berth 1 is booked for Thursday at high water.${body.value}`);
  await d.snapshot('reply-draft');
  await d.click(await d.find('[role=dialog] button', /^Send$/));
  await d.see('Message sent', 30000);
  for (let i = 0; i < 200 && compose.isConnected; i++) await d.sleep(100);
  if (compose.isConnected) throw new Error('the compose window stayed open after sending');

  // The copy joins the open conversation at once, and a sync with the server keeps it there.
  await d.see('2 messages in this conversation', 20000);
  await d.see('Berth 1 is booked for Thursday at high water');
  await d.snapshot('reply-in-conversation');
  await d.click('Sync now');
  await d.see(/up to date|new messages?/, 60000);
  await d.open('Harbour survey 1');
  await d.see('2 messages in this conversation', 20000);
  await d.see('Berth 1 is booked for Thursday at high water');
}
