import { describe, expect, it } from 'vitest';
import { INSTRUCTION_TEXT, isMicrophonePermissionError, joinPath, openPrivacySettings, saveInstructionFile, type MicHelpShell } from './micHelp';

describe('microphone permission help', () => {
  it.each([
    [new Error('Permission denied'), true],
    [{ name: 'NotAllowedError', message: 'notallowederror: blocked by the user' }, true],
    ['Доступ к микрофону отклонён системой', true],
    ['Микрофон заблокирован для Corvane. Ниже есть инструкция, как вернуть доступ.', true],
    ['Запрет: микрофон недоступен', true],
    ['Permission dismissed', true],
    ['Микрофон не найден', false],
    [null, false],
    [new Error('NotFoundError: Requested device not found'), false],
  ])('%j is a refusal: %s', (error, refused) => {
    expect(isMicrophonePermissionError(error)).toBe(refused);
  });

  it('the instruction holds its 46 lines with a final line feed', () => {
    const lines = INSTRUCTION_TEXT.split('\n');
    expect(lines.pop()).toBe('');
    expect(lines).toHaveLength(46);
    expect(lines[0]).toBe('Corvane: как вернуть доступ к микрофону');
    expect(lines[3]).toBe('Corvane показывает "Запрет" или "Permission denied".');
    expect(lines[30]).toBe('   %LOCALAPPDATA%\\com.velkoran.corvane');
    expect(lines[45]).toBe('Трогать нужно только EBWebView.');
    const indented = lines.map((l, i) => (l.startsWith('   ') ? i + 1 : 0)).filter(Boolean);
    expect(indented).toEqual([12, 15, 16, 17, 20, 31, 34, 36]);
    expect(lines.map((l, i) => (l === '' ? i + 1 : 0)).filter(Boolean)).toEqual([2, 7, 9, 23, 25, 27, 40, 44]);
  });

  function shell(over: Partial<MicHelpShell> = {}) {
    const files = new Map<string, string>();
    const warnings: string[] = [];
    const s: MicHelpShell = {
      downloadDir: async () => '/home/u/Загрузки/',
      writeTextFile: async (p, t) => void files.set(p, t),
      openPath: async () => {
        throw new Error('no program');
      },
      openUrl: async (u) => {
        if (u.startsWith('ms-settings:')) throw new Error('url not allowed');
      },
      warn: (l) => void warnings.push(l),
      ...over,
    };
    return { s, files, warnings };
  }

  it('saving twice replaces the file and names the same path; an unopened file still counts', async () => {
    const { s, files } = shell();
    const first = await saveInstructionFile(s);
    expect(await saveInstructionFile(s)).toBe(first);
    expect(first).toBe('Инструкция сохранена и открыта файлом: /home/u/Загрузки/corvane-microphone-permission-fix.txt');
    expect([...files.values()]).toEqual([INSTRUCTION_TEXT]);
    expect(joinPath('C:\\Users\\u\\Downloads', 'a.txt')).toBe('C:\\Users\\u\\Downloads\\a.txt');
  });

  it('failures end in the status lines of the manual way', async () => {
    const { s, warnings } = shell({ writeTextFile: async () => Promise.reject(new Error('read-only')) });
    expect(await saveInstructionFile(s)).toBe('Не удалось создать файл. Используй шаги на экране или попроси администратора.');
    expect(await openPrivacySettings(s)).toBe('Windows не открыл настройки автоматически. Нажми Win + R и вставь ms-settings:privacy-microphone');
    expect(warnings).toEqual(['[microphone-permission-help] save instruction failed', '[microphone-permission-help] open windows settings failed']);
  });
});
