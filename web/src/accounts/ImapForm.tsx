// The IMAP and SMTP form. Leaving the address guesses the servers; sending checks every field
// first and shows all problems together.
import { useState, type ReactNode } from 'react';
import { bridge, errorText } from '../bridge';
import type { AccountSummary } from '../types';
import { Button, Field, inputClass } from '../ui';
import { Alert } from './Alert';
import { afterEmailEntered, checkImapForm, EMPTY_IMAP_VALUES, imapInput, type ImapErrors, type ImapValues } from './imap';
import { PASSWORD_NOTE } from './steps';

export function ImapForm({ onDone }: { onDone: (account: AccountSummary) => void }) {
  const [values, setValues] = useState<ImapValues>(EMPTY_IMAP_VALUES);
  const [errors, setErrors] = useState<ImapErrors>({});
  const [busy, setBusy] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);

  const input = (key: keyof ImapValues, extra: Record<string, unknown> = {}): ReactNode => (
    <input
      className={inputClass}
      value={values[key]}
      onChange={(e) => setValues((v) => ({ ...v, [key]: e.target.value }))}
      aria-invalid={errors[key as keyof ImapErrors] ? true : undefined}
      {...extra}
    />
  );

  const submit = async () => {
    const found = checkImapForm(values);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    setFormError(null);
    setBusy(true);
    try {
      onDone(await bridge.addImapAccount(imapInput(values)));
    } catch (failure) {
      setFormError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      noValidate
      className="flex flex-col gap-3"
      onSubmit={(e) => {
        e.preventDefault();
        if (!busy) void submit();
      }}
    >
      <div className="grid grid-cols-2 gap-3">
        <Field label="Email address" error={errors.email}>
          {input('email', {
            // The form takes the focus as it opens, so that what the user types goes in order.
            autoFocus: true,
            type: 'email',
            autoComplete: 'email',
            onBlur: () => {
              const next = afterEmailEntered(values, errors);
              setValues(next.values);
              setErrors(next.errors);
            },
          })}
        </Field>
        <Field label="Display name">{input('name', { placeholder: 'Work' })}</Field>
      </div>
      <Field label="Password or app password" error={errors.password}>
        {input('password', { type: 'password', autoComplete: 'current-password' })}
      </Field>
      <div className="grid grid-cols-[1fr_88px] gap-3">
        <Field label="IMAP server" error={errors.imap_host}>
          {input('imap_host', { spellCheck: false })}
        </Field>
        <Field label="Port">{input('imap_port', { inputMode: 'numeric', 'aria-label': 'IMAP port' })}</Field>
      </div>
      <div className="grid grid-cols-[1fr_88px] gap-3">
        <Field label="SMTP server" error={errors.smtp_host}>
          {input('smtp_host', { spellCheck: false })}
        </Field>
        <Field label="Port">{input('smtp_port', { inputMode: 'numeric', 'aria-label': 'SMTP port' })}</Field>
      </div>
      <Field label="Username (if not your email)">{input('username', { autoComplete: 'username' })}</Field>
      <p className="m-0 text-[12px] text-muted">{PASSWORD_NOTE}</p>
      {formError && <Alert>{formError}</Alert>}
      <Button type="submit" variant="primary" className="w-full" busy={busy}>
        {busy ? 'Connecting…' : 'Add account'}
      </Button>
    </form>
  );
}
