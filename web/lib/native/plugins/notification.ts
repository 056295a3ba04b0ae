import { invokePlugin } from '../core';

export type Permission = 'granted' | 'denied' | 'default';

export interface NotificationOptions {
  title: string;
  body?: string;
  largeBody?: string;
  group?: string;
  autoCancel?: boolean;
  extra?: Record<string, unknown>;
}

export function isPermissionGranted(): Promise<boolean> {
  return invokePlugin('notification', 'is_permission_granted');
}

export function requestPermission(): Promise<Permission> {
  return invokePlugin('notification', 'request_permission');
}

/** Shows a desktop notification; a plain string is its title. */
export function sendNotification(options: NotificationOptions | string): Promise<void> {
  return invokePlugin('notification', 'notify', { options: typeof options === 'string' ? { title: options } : options });
}
