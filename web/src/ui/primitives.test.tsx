import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Avatar } from './Avatar';
import { Button } from './Button';
import { Field } from './Field';
import { Modal } from './Modal';

afterEach(cleanup);

describe('Button', () => {
  it('a busy button cannot be clicked and shows its spinner before the text', () => {
    const onClick = vi.fn();
    render(<Button busy onClick={onClick}>Send</Button>);
    const button = screen.getByRole('button', { name: 'Send' });
    expect(button).toHaveProperty('disabled', true);
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    expect(button.firstElementChild?.getAttribute('data-testid')).toBe('button-spinner');
    expect(button.textContent).toBe('Send');
  });
  it('is a plain button that does not submit forms unless asked', () => {
    render(<Button>Go</Button>);
    expect(screen.getByRole('button', { name: 'Go' }).getAttribute('type')).toBe('button');
  });
});

describe('Avatar', () => {
  it('draws the initials in the colour of the name, hidden from screen readers', () => {
    const { container } = render(<Avatar name="Team Inbox" size={40} />);
    const badge = container.firstElementChild as HTMLElement;
    expect(badge.textContent).toBe('TI');
    expect(badge.getAttribute('aria-hidden')).toBe('true');
    expect(badge.style.background).toContain('120');
    expect(badge.style.width).toBe('40px');
  });
});

describe('Field', () => {
  it('names its control by the caption and describes it by the error', () => {
    render(
      <Field label="Email" error="Enter an address">
        <input />
      </Field>,
    );
    const input = screen.getByLabelText('Email');
    expect(input.tagName).toBe('INPUT');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(document.getElementById(input.getAttribute('aria-describedby')!)?.textContent).toBe('Enter an address');
  });
});

describe('Modal', () => {
  it('shows title and description, and every way out reports closed', () => {
    const onOpenChange = vi.fn();
    render(
      <Modal open onOpenChange={onOpenChange} title="Delete permanently?" description="It can't be undone.">
        <p>body</p>
      </Modal>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Delete permanently?' });
    expect(dialog.textContent).toContain("It can't be undone.");
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onOpenChange.mock.calls).toEqual([[false], [false]]);
  });
  it('without a description the title is repeated for screen readers only', () => {
    render(<Modal open onOpenChange={() => {}} title="Keyboard shortcuts" />);
    const described = screen.getByRole('dialog').getAttribute('aria-describedby');
    expect(document.getElementById(described!)?.textContent).toBe('Keyboard shortcuts');
  });
});
