export const FILE_CHOOSER_BUTTON = 'Выбрать файл';
export const FILE_CHOOSER_NONE = 'Файл не выбран';

/** What the chooser says beside its button: the one name, a count, or that nothing is chosen. */
export function chosenFilesText(names: readonly string[]): string {
  if (names.length === 0) return FILE_CHOOSER_NONE;
  if (names.length === 1) return names[0];
  return `Выбрано файлов: ${names.length}`;
}
