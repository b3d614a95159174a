import type { Attachment } from '../types';

export const MEBIBYTE = 1_048_576;

interface AccountLike {
  id: string;
  provider_type: string;
}

// The per-message attachment budget of an account. Outlook's Graph API refuses larger inline
// attachments; everything else gets the common 25 MB. An unknown account gets the larger budget:
// the send command checks again with its own account record.
export function attachmentLimit(accounts: readonly AccountLike[], accountId: string): number {
  const account = accounts.find((a) => a.id === accountId);
  return (account?.provider_type === 'outlook' ? 3 : 25) * MEBIBYTE;
}

// The send command measures attachments by their base64 text (every four characters count as
// three bytes, padding included), so the page counts the same way: a batch the page accepts is
// one the send command accepts. For a file of n bytes that is n rounded up to a multiple of 3.
export function encodedSize(bytes: number): number {
  return Math.ceil(bytes / 3) * 3;
}

export function attachedSize(attachment: Attachment): number {
  const data = attachment.data_base64;
  return data == null ? 0 : Math.floor(data.length / 4) * 3;
}

export interface BudgetCheck {
  total: number;
  fits: boolean;
}

export function checkBudget(
  attached: readonly Attachment[],
  newFileSizes: readonly number[],
  limit: number,
): BudgetCheck {
  let total = 0;
  for (const a of attached) total += attachedSize(a);
  for (const size of newFileSizes) total += encodedSize(size);
  return { total, fits: total <= limit };
}

export const TOO_BIG_TITLE = "That's too big to send";

// The total in MB with as many decimals as it takes to read as over the budget: a few bytes
// over 3 MB rounded to one decimal would read "3.0 MB", as if it fitted.
function overBudgetText(total: number, limit: number): string {
  const budget = limit / MEBIBYTE;
  let text = '';
  for (let decimals = 1; decimals <= 9; decimals++) {
    text = (total / MEBIBYTE).toFixed(decimals);
    if (Number(text) > budget) break;
  }
  return `${text} MB`;
}

export function tooBigDescription(limit: number, total: number): string {
  return `Attachments can add up to ${Math.round(limit / MEBIBYTE)} MB per message; these would be ${overBudgetText(total, limit)}.`;
}

// A random version 4 UUID in its usual lower-case hyphenated form.
export function randomUuid(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function attachmentFromDataUrl(
  file: { name: string; type: string; size: number },
  dataUrl: string,
): Attachment {
  const comma = dataUrl.indexOf(',');
  return {
    id: randomUuid(),
    message_id: '',
    filename: file.name || 'pasted-image.png',
    content_type: file.type || 'application/octet-stream',
    size_bytes: file.size,
    data_base64: comma < 0 ? '' : dataUrl.slice(comma + 1),
  };
}

// Reads one file into an attachment; rejects with the reader's own error.
export function readAttachmentFile(file: File): Promise<Attachment> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(attachmentFromDataUrl(file, String(reader.result ?? '')));
    reader.onerror = () => reject(reader.error ?? new Error(`Couldn't read ${file.name}`));
    reader.readAsDataURL(file);
  });
}
