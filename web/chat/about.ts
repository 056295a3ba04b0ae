// The text of the about dialog, rebuilt at every opening with the running version and the date.

const ELEMENTS = [
  'Текстовый чат: история сообщений, ответы, реакции, автоподгрузка и черновики.',
  'Среда сервера: папки, текстовые комнаты, комнаты гайдов и главное окно запуска.',
  'Профиль пользователя: регистрация, авторизация, никнейм, титул, настройки и роли.',
  'Админка: пользователи, роли, настройки сервера, эмодзи, страница гайдов, звуки и статистика.',
  'Гайды и текстовые страницы (чтение/редактирование по правам).',
  'Система уведомлений уровня 1 и расширенный канал уведомлений уровня 2.',
  'Торрент-передача файлов с локальным контролем очередей и статуса.',
  'Звуковая платформа: системные пресеты, пользовательские пресеты, архив и локальная кастомизация.',
  'Инструменты обновления: проверка версии, скачивание и установка MSI-обновлений.',
];

const FEATURES = [
  'Резервирование и смена ролей с учетом иерархии доступа (super-admin → admin → moderator → member → novice).',
  'Визуализация онлайна и присутствия пользователей в комнатах в реальном времени.',
  'Короткие текстовые команды и удобные расширения в админке и пользовательских экранах.',
  'Единый звуковой контур с серверными и пользовательскими настройками на уровне событий.',
  'Встроенная диагностика и централизованные логи для быстрого поиска инцидентов.',
];

/** Components the client and its service double are built with: name, licence, what for. */
export const LICENSES: ReadonlyArray<[string, string, string]> = [
  ['Qt 6 (Widgets, WebEngine, WebChannel)', 'LGPL-3.0', 'окна, веб-представление, мост команд'],
  ['Svelte, SvelteKit', 'MIT', 'интерфейс и маршруты'],
  ['Vite', 'MIT', 'сборка интерфейса'],
  ['DOMPurify', 'Apache-2.0 / MPL-2.0', 'очистка HTML сообщений'],
  ['nlohmann/json', 'MIT', 'JSON в нативной части'],
  ['libcurl', 'curl', 'HTTP-клиент'],
  ['libtorrent-rasterbar', 'BSD-3-Clause', 'передача файлов'],
  ['SQLite', 'Public Domain', 'локальная база личных сообщений'],
  ['OpenSSL', 'Apache-2.0', 'SHA-1, SHA-256, Base64'],
  ['Brotli', 'MIT', 'сжатие встроенных ресурсов'],
  ['{fmt}', 'MIT', 'форматирование строк'],
  ['Boost.Asio', 'BSL-1.0', 'асинхронные задачи'],
  ['ws', 'MIT', 'WebSocket локального двойника сервиса'],
];

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

export function aboutDateText(date: Date): string {
  return date.toLocaleDateString('ru-RU', { day: '2-digit', month: 'long', year: 'numeric' });
}

export function aboutTextHtml(version: string, build: number, date: Date = new Date()): string {
  const list = (items: readonly string[]) => `<ul>${items.map((i) => `<li>${escapeHtml(i)}</li>`).join('')}</ul>`;
  const rows = LICENSES.map(([name, licence, use]) => `<tr><td><b>${escapeHtml(name)}</b></td><td>${escapeHtml(licence)}</td><td>${escapeHtml(use)}</td></tr>`).join('');
  return [
    '<h3>🏰 Corvane</h3>',
    `<p><b>Версия:</b> ${escapeHtml(version)} (build ${build})</p>`,
    `<p><b>Актуальность справки:</b> ${escapeHtml(aboutDateText(date))}</p>`,
    '<h4>📖 О программе</h4>',
    `<p>${[
      'Corvane — клиент для игровых сообществ с централизованным текстовым чатом,',
      'системой ролей и расширенной админской частью. Проект нацелен на удобную',
      'внутреннюю коммуникацию гильдии и минимальную зависимость от серверной логики.',
    ].join(' ')}</p>`,
    '<h4>🧩 Элементы программы</h4>',
    list(ELEMENTS),
    '<h4>✨ Основные фишки</h4>',
    list(FEATURES),
    '<h4>📄 Лицензии используемых компонентов</h4>',
    `<table><thead><tr><th>Компонент</th><th>Лицензия</th><th>Назначение</th></tr></thead><tbody>${rows}</tbody></table>`,
    '<h4>⚠️ Особые условия</h4>',
    `<p>${[
      'В проекте используются внешние сервисы/API:',
      "Яндекс.Спеллер (орфография), Let's Encrypt (TLS-сертификаты, если используется на сервере),",
      'а также внешние HTTP API по мере включения дополнительных опций.',
    ]
      .map(escapeHtml)
      .join(' ')}</p>`,
    '<div class="about-notice">📌 <b>Актуальный реестр лицензий: REESTR.md (в каталоге проекта).</b></div>',
  ].join('');
}
