// The chat page's notice, contact and management features in one place: the page builds this
// once, binds its frames and mounts its layer.
import { notifyBirthdayGreeting } from '$shell/windowsToasts';
import type { Frame } from '../frameDispatch';
import { BirthdayGreetings } from '../contacts/birthdays';
import type { FeatureContext } from './host';
import { NoticesWindow } from './noticesWindow.svelte';
import { InfoBanner, PersonalNotifications } from './notifications.svelte';

export class ChatNoticeFeatures {
  readonly notices: NoticesWindow;
  readonly notifications: PersonalNotifications;
  readonly banner: InfoBanner;
  readonly birthdays: BirthdayGreetings;

  constructor(readonly ctx: FeatureContext) {
    this.notices = new NoticesWindow(ctx, { closeOthers: () => this.notifications.close() });
    this.notifications = new PersonalNotifications(ctx, () => this.notices.close());
    this.banner = new InfoBanner(ctx);
    this.birthdays = new BirthdayGreetings({ api: ctx.api, log: ctx.log, toast: (d) => notifyBirthdayGreeting(d) });
  }

  /** Start-up work after the profile is known. */
  start(): void {
    void this.notices.loadBroadcastPresets();
  }

  /** The feature frames and placeholders the page's frame table reaches. */
  frames() {
    return {
      reloadInfoBanner: (id: number) => void this.banner.loadInfoBanner(id),
      reloadNotifications: () => void this.notifications.loadNotifications(),
      loadPersonalNotifications: () => this.notifications.loadNotifications(),
      birthdayGreetingDelivery: (frame: Frame) => void this.birthdays.deliverBirthdayGreeting(frame.delivery),
      deliverPendingBirthdayGreetings: () => this.birthdays.deliverPendingBirthdayGreetings(),
    };
  }

  dispose(): void {
    this.notices.stopPreview();
  }
}
