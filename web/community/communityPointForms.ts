// The community point's own form checks: a form the service could only refuse is not sent, and
// the field at fault is named, so the member sees what to mend instead of a general line.

/** A field of the vote form ("title", "body", "option:<index>") or of the announcement form ("ann-title"). */
export type FormField = string;

export interface FormProblem {
  text: string;
  fields: FormField[];
}

// Counted as the fields' own length limits count.
const length = (text: string) => text.length;

export interface VoteFormFields {
  title: string;
  body: string;
  options: readonly string[];
}

/** The first fault of a vote form, or null when it may be sent. */
export function voteFormProblem({ title, body, options }: VoteFormFields): FormProblem | null {
  if (title.trim() === '') return { text: 'Укажите краткое название голосования.', fields: ['title'] };
  if (length(title.trim()) > 50) return { text: 'Краткое название: до 50 символов.', fields: ['title'] };
  if (length(body.trim()) > 500) return { text: 'Текст голосования: до 500 символов.', fields: ['body'] };
  const empty = options.flatMap((option, i) => (option.trim() === '' ? [`option:${i}`] : []));
  if (empty.length > 0) return { text: 'Заполните каждый вариант ответа или уберите пустой.', fields: empty };
  const long = options.flatMap((option, i) => (length(option) > 100 ? [`option:${i}`] : []));
  if (long.length > 0) return { text: 'Вариант ответа: до 100 символов.', fields: long };
  return null;
}

/** The first fault of an announcement form, or null when it may be sent. */
export function announcementFormProblem({ title }: { title: string }): FormProblem | null {
  if (title.trim() === '') return { text: 'Укажите название объявления.', fields: ['ann-title'] };
  if (length(title.trim()) > 100) return { text: 'Название объявления: до 100 символов.', fields: ['ann-title'] };
  return null;
}
