export function syncResultText(newMessages: number): string {
  if (newMessages === 0) return "You're up to date";
  if (newMessages === 1) return '1 new message';
  return `${newMessages} new messages`;
}
