// The warning before a bridge that closes its domain's windows is launched: a desktop notice every
// time, the member's confirmation once per bridge.
import type { BridgeContext, BridgeElement } from './bridgeSessionTypes';

/** What the warning needs of the session manager: the page, the browser's label and the bridge log. */
export interface BridgeWarningHost {
  ctx: Pick<BridgeContext, 'confirm' | 'notify'>;
  getBrowserLabel(browserId: string): string;
  log(line: string): void;
  warn(line: string): void;
}

export class BridgeDomainWarning {
  private readonly warningAcknowledged = new Set<number>();

  constructor(private readonly host: BridgeWarningHost) {}

  async confirmDomainWindowsWarning(element: BridgeElement, browserId: string, domain: string): Promise<boolean> {
    const d = String(domain ?? '').trim().toLowerCase();
    if (browserId === 'system' || d === '') return true;
    const label = this.host.getBrowserLabel(browserId);
    await this.notifyDomainWindowsWarning(label, d);
    if (this.warningAcknowledged.has(element.id)) return true;
    const yes = await this.host.ctx.confirm(`Если в браузере ${label} открыты окна ${d}, они будут закрыты.\nОстанется только окно моста.\n\nПродолжить?`, {
      title: 'Предупреждение моста',
      kind: 'warning',
      okLabel: 'Продолжить',
      cancelLabel: 'Отмена',
    });
    if (yes) {
      this.warningAcknowledged.add(element.id);
      return true;
    }
    this.host.log(`launch cancelled by user for #${element.id}`);
    return false;
  }

  async notifyDomainWindowsWarning(label: string, domain: string): Promise<void> {
    const body = `Если в браузере ${label} открыты окна ${domain}, они будут закрыты. Останется только окно моста.`;
    let how: 'shown' | 'fallback' | 'no-notify';
    try {
      how = await this.host.ctx.notify('Corvane — предупреждение моста', body);
    } catch {
      how = 'no-notify';
    }
    if (how === 'fallback') this.host.warn(`warning (fallback): ${body}`);
    else if (how === 'no-notify') this.host.warn(`warning (no-notify): ${body}`);
  }
}
