// The chat page's notice, contact and management features in one place: the page builds this
// once, binds its frames and mounts its layer.
import { message } from '$lib/native/plugins/dialog';
import { formatWaitDuration, notifyBirthdayGreeting, notifyPlainToast } from '$shell/windowsToasts';
import { showPageToast } from '$shell/pageToast';
import { BROADCAST_WINDOW_OPENED_EVENT, playSoundEvent } from '$voice/frames';
import { activeTransfers } from '$transfer/frames';
import type { Frame } from '../frameDispatch';
import { BirthdayGreetings } from '../contacts/birthdays';
import { ContactsPanel, SelfAlarmDialog, storageAlarmStore } from '../contacts/contactsPanel.svelte';
import { bindContactOpeners } from '../contacts/openers';
import { startSelfAlarmChecker } from '../contacts/selfAlarms';
import { sendWakeAlarm } from '../contacts/wakeAlarm';
import { RoomManagement, type ManagementContext } from '../management/management.svelte';
import { bindManagementOpeners } from '../management/openers';
import { EnvironmentWindow } from '../management/environmentWindow.svelte';
import { NoticesWindow } from './noticesWindow.svelte';
import { InfoBanner, PersonalNotifications } from './notifications.svelte';

export class ChatNoticeFeatures {
  readonly notices: NoticesWindow;
  readonly notifications: PersonalNotifications;
  readonly banner: InfoBanner;
  readonly birthdays: BirthdayGreetings;
  readonly contacts: ContactsPanel;
  readonly alarms: SelfAlarmDialog;
  readonly management: RoomManagement;
  readonly environment: EnvironmentWindow;
  private stopAlarms: (() => void) | null = null;
  // The voice broadcast window takes the place of the page's floating windows.
  private readonly closeForBroadcast = () => {
    this.notices.close();
    this.notifications.close();
    activeTransfers()?.panel.closeTransferPanel();
  };

  constructor(readonly ctx: ManagementContext) {
    const closeTransfers = () => activeTransfers()?.panel.closeTransferPanel();
    this.notices = new NoticesWindow(ctx, {
      closeOthers: () => {
        this.notifications.close();
        closeTransfers();
      },
    });
    this.notifications = new PersonalNotifications(ctx);
    this.banner = new InfoBanner(ctx);
    this.birthdays = new BirthdayGreetings({ api: ctx.api, log: ctx.log, toast: (d) => notifyBirthdayGreeting(d), pageToast: showPageToast });
    this.contacts = new ContactsPanel(ctx);
    this.alarms = new SelfAlarmDialog();
    this.management = new RoomManagement(ctx);
    this.environment = new EnvironmentWindow(ctx, this.management);
  }

  /** Start-up work after the profile is known. */
  start(): void {
    window.addEventListener(BROADCAST_WINDOW_OPENED_EVENT, this.closeForBroadcast);
    void this.notices.loadBroadcastPresets();
    bindManagementOpeners((element, mode) => {
      if (mode === 'edit') void this.management.openAccessEdit(element);
      else void this.management.openAccessCreate();
    });
    bindContactOpeners({
      openSelfAlarms: () => this.alarms.show(),
      wake: (member) =>
        void sendWakeAlarm(
          {
            api: this.ctx.api,
            formatWait: formatWaitDuration,
            toast: (title, body) => notifyPlainToast(title, body),
            warn: (title, body) => message(body, { title, kind: 'warning' }),
          },
          member,
        ),
    });
    this.stopAlarms = startSelfAlarmChecker({
      store: storageAlarmStore(),
      now: () => new Date(),
      toast: (title, body) => void notifyPlainToast(title, body).catch(() => false),
      sound: () => playSoundEvent({ direction: 'receive', systemEventType: 'wake_alarm', volumeBoostPercent: 20 }),
      changed: (list) => this.alarms.reloaded(list),
      log: this.ctx.log,
    });
  }

  /** The environment settings window, from the management bar. */
  openEnvironment(button: DOMRect | null): void {
    this.environment.show(button, { width: window.innerWidth, height: window.innerHeight });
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
    window.removeEventListener(BROADCAST_WINDOW_OPENED_EVENT, this.closeForBroadcast);
    this.notices.stopPreview();
    this.contacts.close();
    this.stopAlarms?.();
    this.stopAlarms = null;
    bindContactOpeners(null);
    bindManagementOpeners(null);
  }
}
