import { describe, expect, it } from 'vitest';
import {
  attachmentFromDataUrl,
  attachmentLimit,
  checkBudget,
  readAttachmentFile,
  tooBigDescription,
} from './attachments';
import type { Attachment } from '../types';

const MB = 1_048_576;
const accounts = [
  { id: 'o', provider_type: 'outlook' },
  { id: 'g', provider_type: 'gmail' },
  { id: 'i', provider_type: 'imapsmtp' },
];

function attached(base64Length: number): Attachment {
  return { id: 'x', message_id: '', filename: 'f', content_type: 'a/b', size_bytes: 0, data_base64: 'A'.repeat(base64Length) };
}

describe('attachment budget', () => {
  it.each([
    ['o', 3 * MB],
    ['g', 25 * MB],
    ['i', 25 * MB],
    ['missing', 25 * MB],
  ])('account %s may send %i bytes', (id, limit) => {
    expect(attachmentLimit(accounts, id)).toBe(limit);
  });

  it.each([
    // [already attached base64 lengths, new file sizes, fits]
    [[], [3 * MB], true],
    [[], [3 * MB + 1], false],
    [[4 * MB], [], true],
    [[4 * MB], [1], false],
    // Three files of 1 byte each are three base64 quartets: 9 bytes as the send command counts.
    [[], [3 * MB - 9, 1, 1, 1], true],
    [[], [3 * MB - 8, 1, 1, 1], false],
    [[], [3 * MB - 3, 2], true],
  ])('attached %j + new %j fits the Outlook budget: %s', (have, sizes, fits) => {
    expect(checkBudget(have.map(attached), sizes, 3 * MB).fits).toBe(fits);
  });

  it('adds the attached and the new sizes as the send command would', () => {
    expect(checkBudget([attached(8), attached(0)], [4, 3], 100).total).toBe(6 + 6 + 3);
    expect(checkBudget([{ ...attached(0), data_base64: undefined }], [], 100).total).toBe(0);
  });

  it.each([
    [3 * MB, 3.5 * MB, 'Attachments can add up to 3 MB per message; these would be 3.5 MB.'],
    [25 * MB, 26 * MB, 'Attachments can add up to 25 MB per message; these would be 26.0 MB.'],
    // Just over the budget, the total shows as many decimals as it takes to be over it.
    [3 * MB, 3 * MB + 3, 'Attachments can add up to 3 MB per message; these would be 3.000003 MB.'],
    [3 * MB, 3 * MB + 1, 'Attachments can add up to 3 MB per message; these would be 3.000001 MB.'],
    [3 * MB, 3.04 * MB, 'Attachments can add up to 3 MB per message; these would be 3.04 MB.'],
    [25 * MB, 25 * MB + 6000, 'Attachments can add up to 25 MB per message; these would be 25.01 MB.'],
  ])('explains the refusal of %i bytes with a total of %i bytes', (limit, total, text) => {
    expect(tooBigDescription(limit, total)).toBe(text);
  });
});

describe('attachments read from files', () => {
  it('takes the data after the first comma and fills in missing names and types', () => {
    const a = attachmentFromDataUrl({ name: '', type: '', size: 3 }, 'data:;base64,QUJD');
    expect(a).toMatchObject({
      message_id: '',
      filename: 'pasted-image.png',
      content_type: 'application/octet-stream',
      size_bytes: 3,
      data_base64: 'QUJD',
    });
    expect(a.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(a).not.toHaveProperty('content_id');
    expect(attachmentFromDataUrl({ name: 'a', type: 't/x', size: 0 }, 'data:').data_base64).toBe('');
  });

  it('gives every attachment its own id', () => {
    const ids = new Set(Array.from({ length: 50 }, () => attachmentFromDataUrl({ name: 'a', type: '', size: 0 }, 'x,').id));
    expect(ids.size).toBe(50);
  });

  it('reads a file into standard base64 of its bytes', async () => {
    const bytes = new Uint8Array([0, 255, 16, 32, 200]);
    const a = await readAttachmentFile(new File([bytes], 'b.bin', { type: 'application/x-test' }));
    expect(a).toMatchObject({ filename: 'b.bin', content_type: 'application/x-test', size_bytes: 5 });
    expect(a.data_base64).toBe(btoa(String.fromCharCode(...bytes)));
  });
});
