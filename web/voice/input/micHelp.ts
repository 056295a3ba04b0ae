// A microphone the web view keeps refused for the application: how to recognise the failure,
// and the instruction file and Windows settings the help offers.
import { downloadDir } from '$lib/native/path';
import { writeTextFile } from '$lib/native/plugins/fs';
import { openPath, openUrl } from '$lib/native/plugins/opener';

export const INSTRUCTION_FILE_NAME = 'corvane-microphone-permission-fix.txt';
export const PRIVACY_SETTINGS_URL = 'ms-settings:privacy-microphone';

const LINES = [
  'Corvane: как вернуть доступ к микрофону',
  '',
  'Что случилось',
  'Corvane показывает "Запрет" или "Permission denied".',
  'Это значит, что Windows/WebView2 запомнил запрет микрофона для Corvane.',
  'Микрофон как устройство может быть полностью рабочим в Discord, Telegram и других программах.',
  '',
  'Способ 1. Проверить общий доступ Windows',
  '',
  '1. Нажми Win + R.',
  '2. Вставь:',
  '   ms-settings:privacy-microphone',
  '3. Нажми Enter.',
  '4. Включи:',
  '   - Доступ к микрофону',
  '   - Разрешить приложениям доступ к микрофону',
  '   - Разрешить классическим приложениям доступ к микрофону',
  '5. Закрой Corvane полностью и запусти заново.',
  '6. Открой в Corvane:',
  '   Настройки -> Настройки звука',
  '7. Попробуй тест микрофона или голосовое сообщение.',
  '8. Если появится запрос доступа к микрофону, нажми "Разрешить".',
  '',
  'Способ 2. Если Corvane всё ещё пишет "Запрет"',
  '',
  'Этот способ сбрасывает старый запрет WebView2.',
  '',
  '1. Полностью закрой Corvane.',
  '2. Открой Проводник.',
  '3. В адресную строку Проводника вставь:',
  '   %LOCALAPPDATA%\\com.velkoran.corvane',
  '4. Нажми Enter.',
  '5. Найди папку:',
  '   EBWebView',
  '6. Переименуй её в:',
  '   EBWebView_old',
  '7. Запусти Corvane заново.',
  '8. Открой "Настройки -> Настройки звука" или попробуй записать голосовое сообщение.',
  '9. Когда появится запрос микрофона, нажми "Разрешить".',
  '',
  'Важно',
  'После переименования EBWebView Corvane может попросить заново войти в аккаунт.',
  'Это нормально.',
  '',
  'Не удаляй остальные папки в com.velkoran.corvane.',
  'Трогать нужно только EBWebView.',
];

export const INSTRUCTION_TEXT = LINES.map((l) => `${l}\n`).join('');

export function isMicrophonePermissionError(error: unknown): boolean {
  const raw = error instanceof Error ? error.message : error === null || error === undefined ? '' : typeof error === 'object' && 'message' in error ? String((error as { message: unknown }).message) : String(error);
  const t = raw.toLowerCase();
  if (t.includes('permission denied') || t.includes('notallowederror') || t.includes('permission dismissed')) return true;
  if (t.includes('доступ к микрофону отклон')) return true;
  return t.includes('микрофон') && (t.includes('запрет') || t.includes('заблок'));
}

/** The folder and the name joined with the folder's own separator (the host has no join). */
export function joinPath(dir: string, name: string): string {
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
  return `${dir.replace(/[\\/]+$/, '')}${sep}${name}`;
}

export interface MicHelpShell {
  downloadDir(): Promise<string>;
  writeTextFile(path: string, text: string): Promise<void>;
  openPath(path: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  warn(line: string, error: unknown): void;
}

export const nativeMicHelpShell: MicHelpShell = {
  downloadDir,
  writeTextFile,
  openPath,
  openUrl,
  warn: (line, error) => console.warn(line, error),
};

/** "Открыть инструкцию файлом": the status line to show. */
export async function saveInstructionFile(shell: MicHelpShell = nativeMicHelpShell): Promise<string> {
  let path: string;
  try {
    path = joinPath(await shell.downloadDir(), INSTRUCTION_FILE_NAME);
    await shell.writeTextFile(path, INSTRUCTION_TEXT);
  } catch (error) {
    shell.warn('[microphone-permission-help] save instruction failed', error);
    return 'Не удалось создать файл. Используй шаги на экране или попроси администратора.';
  }
  // The file stays even when no program opens it.
  await shell.openPath(path).catch(() => {});
  return `Инструкция сохранена и открыта файлом: ${path}`;
}

/** "Открыть настройки Windows": the status line to show. */
export async function openPrivacySettings(shell: MicHelpShell = nativeMicHelpShell): Promise<string> {
  try {
    await shell.openUrl(PRIVACY_SETTINGS_URL);
    return 'Окно микрофона Windows открыто.';
  } catch (error) {
    shell.warn('[microphone-permission-help] open windows settings failed', error);
    return 'Windows не открыл настройки автоматически. Нажми Win + R и вставь ms-settings:privacy-microphone';
  }
}
