import { describe, expect, it } from 'vitest';
import { headerTitle } from './headerTitle';

const rooms = [{ id: 2, name: 'Гавань' }];

describe('header title', () => {
  it.each([
    ['no element', null, { heading: 'Системный чат', folder: null }],
    ['a chat in a known folder', { name: 'Общий', element_type: 'text_chat', room_id: 2 }, { heading: 'Общий', folder: '(папка: Гавань)' }],
    ['a voice room whose folder is gone', { name: 'Голос', element_type: 'voice_chat', room_id: 9 }, { heading: 'Голос', folder: '(папка: Неизвестно)' }],
    ['an element without a name', { name: '', element_type: 'text_chat', room_id: 2 }, { heading: 'Системный чат', folder: '(папка: Гавань)' }],
    ['a guide', { name: 'Гайд', element_type: 'guide', room_id: 2 }, { heading: 'Гайд', folder: null }],
    ['a text element', { name: 'Правила', element_type: 'text_element', room_id: 2 }, { heading: 'Правила', folder: null }],
  ])('%s', (_name, current, expected) => {
    expect(headerTitle(current, rooms)).toEqual(expected);
  });
});
