import { render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { TooltipProvider } from '../ui';
import { AttachmentChip } from './AttachmentChip';

it('shows a name with a right-to-left override in the order it is stored', () => {
  const attachment = { id: 'a1', message_id: 'm1', filename: 'invoice\u202Efdp.exe', content_type: 'application/pdf', size_bytes: 2048 };
  render(
    <TooltipProvider>
      <AttachmentChip attachment={attachment} />
    </TooltipProvider>,
  );
  const chip = screen.getByRole('group', { name: 'invoicefdp.exe' });
  expect(chip.textContent).toBe('invoicefdp.exe2 KB');
  expect(screen.getByRole('button', { name: 'Save invoicefdp.exe to Downloads' })).toBeTruthy();
});
