// The shared control kit: its style sheet (controls.css, loaded once by the root layout) and the
// controls the engine would otherwise draw in English or in another order (FileChooser.svelte,
// DateField.svelte). Pages use these and add no copies of their own.
export {
  DATE_FIELD_FORMAT_ERROR,
  DATE_FIELD_IMPOSSIBLE_ERROR,
  DATE_FIELD_PLACEHOLDER,
  daysInMonth,
  formatDateField,
  maskDateInput,
  parseDateField,
} from './dateField';
export type { DateFieldOptions, DateFieldResult, DateFieldValue } from './dateField';
export { chosenFilesText, FILE_CHOOSER_BUTTON, FILE_CHOOSER_NONE } from './fileChooser';
