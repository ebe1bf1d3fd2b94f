export { Button, type ButtonProps, type ButtonColor, type ButtonVariant, type ButtonSize } from "./Button";
export { Tooltip, type TooltipProps } from "./Tooltip";
export { Select, type SelectProps, type SelectItem } from "./Select";
export { Slider, type SliderProps } from "./Slider";
export { Switch, type SwitchProps } from "./Switch";
export { NumberInput, type NumberInputProps } from "./NumberInput";
export {
  Modal,
  ModalContent,
  ModalHeader,
  ModalBody,
  ModalFooter,
  ModalDescription,
  type ModalProps,
  type ModalMotion,
} from "./Modal";
export { Spinner } from "./Spinner";
export { Divider } from "./Divider";
export { Code } from "./Code";
export { ImageWithFallback, DEFAULT_FALLBACK, type ImageWithFallbackProps } from "./ImageWithFallback";
