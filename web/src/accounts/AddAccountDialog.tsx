// Connecting a mail account from the page: pick a kind, then sign in through the browser or fill
// in the IMAP form. Each step's state lives in its own component and goes with it.
import { ArrowLeft } from 'lucide-react';
import { useState } from 'react';
import { toast } from 'sonner';
import type { AccountSummary } from '../types';
import { Modal } from '../ui';
import { ImapForm } from './ImapForm';
import { OAuthSignIn } from './OAuthSignIn';
import { ProviderPicker } from './ProviderPicker';
import { addedToast, STEP_TEXT, type AddAccountStep } from './steps';

export interface AddAccountDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  step?: AddAccountStep;
  onAdded: (account: AccountSummary) => void;
}

export function AddAccountDialog({ open, onOpenChange, step: initialStep = 'pick', onAdded }: AddAccountDialogProps) {
  const [step, setStep] = useState<AddAccountStep>(initialStep);
  // Every opening (and a new step asked for while open) starts at the frame's step; set while
  // rendering so the previous step never flashes.
  const [asked, setAsked] = useState({ open, initialStep });
  if (asked.open !== open || asked.initialStep !== initialStep) {
    setAsked({ open, initialStep });
    if (open) setStep(initialStep);
  }

  // A sign-in left running in the background may still finish after the dialog closed; it is
  // announced all the same.
  const added = (account: AccountSummary) => {
    const { title, description } = addedToast(account.email);
    toast.success(title, { description });
    onAdded(account);
    onOpenChange(false);
  };

  const text = STEP_TEXT[step];
  return (
    <Modal open={open} onOpenChange={onOpenChange} title={text.title} description={text.description}>
      {step !== 'pick' && (
        <button
          type="button"
          onClick={() => setStep('pick')}
          className="colors mb-4 inline-flex items-center gap-1.5 rounded-[6px] text-[13px] text-muted hover:text-text"
        >
          <ArrowLeft size={14} aria-hidden="true" />
          All account types
        </button>
      )}
      {step === 'pick' && <ProviderPicker onPick={setStep} />}
      {(step === 'google' || step === 'microsoft') && <OAuthSignIn key={step} provider={step} onDone={added} />}
      {step === 'imap' && <ImapForm onDone={added} />}
    </Modal>
  );
}
