export { Avatar } from './Avatar';
export { Button, type ButtonProps, type ButtonVariant } from './Button';
export { Field, inputClass } from './Field';
export { IconButton, type IconButtonProps } from './IconButton';
export { KeyCap } from './KeyCap';
export { Modal, type ModalProps } from './Modal';
export { Tooltip, TooltipProvider } from './Tooltip';
export { cx } from './cx';
