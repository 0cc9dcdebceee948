// Our themed component kit. It emits the "animal-*" class names and reads the "--animal-*" tokens
// that the global stylesheet bridges to the app palette and corrects for the dark theme.
import './kit.css';

export { Button, type ButtonProps, type KitSize } from './Button';
export { Switch, type SwitchProps } from './Switch';
export { Input, type InputProps } from './Input';
export { Tabs, type TabItem } from './Tabs';
export { SegmentedControl, type SegmentedControlProps, type SegmentedOption } from './SegmentedControl';
export { Slider, type SliderProps } from './Slider';
export * from './icons';
export { cx } from './cx';
