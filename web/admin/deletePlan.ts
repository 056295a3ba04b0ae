// The deletion plan's choices: preset per dependency and the list the service receives.
import type { UserDeletePlan } from './adminApi';

export const ACTION_LABELS: Readonly<Record<string, string>> = Object.freeze({
  transfer_to_actor: 'Переключить связь на меня',
  delete_related: 'Удалить связанные записи',
});

type Dependency = UserDeletePlan['dependencies'][number];

const presetOf = (dep: Dependency): string => dep.recommended_action || dep.actions[0] || 'delete_related';

export function initialResolutions(plan: UserDeletePlan): Record<string, string> {
  return Object.fromEntries(plan.dependencies.map((d) => [d.id, presetOf(d)]));
}

/** In plan order; an empty list without a shown plan. */
export function resolutionsOf(plan: UserDeletePlan | null, chosen: Record<string, string>): Array<{ dependency_id: string; action: string }> {
  if (!plan) return [];
  return plan.dependencies.map((d) => ({ dependency_id: d.id, action: chosen[d.id] || presetOf(d) }));
}
