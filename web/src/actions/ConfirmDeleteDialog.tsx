import { Button, Modal } from '../ui';

// Asked before a conversation in a trash folder is removed from the server for good.
export function ConfirmDeleteDialog({
  open,
  onOpenChange,
  onConfirm,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onConfirm: () => void;
}) {
  return (
    <Modal
      open={open}
      onOpenChange={onOpenChange}
      title="Delete permanently?"
      description="This removes the conversation from the mail server. It can't be undone."
    >
      <div className="flex justify-end gap-2">
        <Button onClick={() => onOpenChange(false)}>Cancel</Button>
        <Button variant="danger" autoFocus onClick={onConfirm}>
          Delete permanently
        </Button>
      </div>
    </Modal>
  );
}
