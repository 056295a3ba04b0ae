import { describe, expect, it } from 'vitest';
import { announcementFormProblem, voteFormProblem } from './communityPointForms';

describe('the vote form', () => {
  const form = (over: Partial<{ title: string; body: string; options: string[] }> = {}) => ({ title: 'Осада', body: '', options: ['Да', 'Нет'], ...over });
  it.each([
    ['an empty form: the title first', { title: '', options: ['', ''] }, 'Укажите краткое название голосования.', ['title']],
    ['a title of blanks', { title: '   ' }, 'Укажите краткое название голосования.', ['title']],
    ['a title of 51 letters', { title: 'я'.repeat(51) }, 'Краткое название: до 50 символов.', ['title']],
    ['a text of 501 letters', { body: 'ы'.repeat(501) }, 'Текст голосования: до 500 символов.', ['body']],
    ['two empty options', { options: ['', ' '] }, 'Заполните каждый вариант ответа или уберите пустой.', ['option:0', 'option:1']],
    ['one empty option of three', { options: ['Да', '', 'Нет'] }, 'Заполните каждый вариант ответа или уберите пустой.', ['option:1']],
    ['an option of 101 letters', { options: ['Да', 'ж'.repeat(101)] }, 'Вариант ответа: до 100 символов.', ['option:1']],
  ])('%s', (_name, over, text, fields) => expect(voteFormProblem(form(over))).toEqual({ text, fields }));

  it.each([
    ['a full form', {}],
    ['50 letters of title, 500 of text, 100 of an option, blanks around', { title: ` ${'я'.repeat(50)} `, body: 'ы'.repeat(500), options: ['ж'.repeat(100), 'Нет'] }],
  ])('%s goes', (_name, over) => expect(voteFormProblem(form(over))).toBeNull());
});

describe('the announcement form', () => {
  it.each([
    ['', { text: 'Укажите название объявления.', fields: ['ann-title'] }],
    ['  ', { text: 'Укажите название объявления.', fields: ['ann-title'] }],
    ['ъ'.repeat(101), { text: 'Название объявления: до 100 символов.', fields: ['ann-title'] }],
    ['Сбор', null],
    ['ъ'.repeat(100), null],
  ])('title %j', (title, problem) => expect(announcementFormProblem({ title })).toEqual(problem));
});
