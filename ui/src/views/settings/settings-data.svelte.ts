// What the settings view asks the core for its general and advanced sections, and their actions.
// Each question is asked once per showing; every failure goes to the view's one error box.

import { api } from '../../lib/api';
import type { AccountStatus, AppInfo } from '../../lib/types/app';
import type { DownloadsFolder } from '../../lib/types/pulls';
import { DOWNLOADS_SAVED, REPORT_COPIED_MS, SERVER_SAVED } from './general';

export class SettingsData {
  info = $state<AppInfo | null>(null);
  downloads = $state<DownloadsFolder | null>(null);
  serverTyped = $state('');
  serverInUse = $state('');
  error = $state<unknown>('');
  downloadsSaved = $state('');
  serverSaved = $state('');
  copied = $state(false);
  #copiedTimer: ReturnType<typeof setTimeout> | undefined;

  // Each in its own try, so one failure leaves the others' answers.
  async load() {
    await Promise.all([
      this.#ask(async () => (this.downloads = await api.downloadsFolder())),
      this.#ask(async () => (this.info = await api.appInfo())),
      this.#ask(async () => {
        const account: AccountStatus = await api.account();
        this.serverTyped = account.serverUrl;
        this.serverInUse = account.serverUrl;
      }),
    ]);
  }

  async #ask(question: () => Promise<unknown>): Promise<boolean> {
    try {
      await question();
      return true;
    } catch (e) {
      this.error = e;
      return false;
    }
  }

  async chooseDownloadsFolder() {
    this.error = '';
    this.downloadsSaved = '';
    await this.#ask(async () => {
      const folder = await api.pickFolder();
      if (folder === null) return;
      await api.setDownloadsFolder(folder);
      this.downloads = await api.downloadsFolder();
      this.downloadsSaved = DOWNLOADS_SAVED;
    });
  }

  // The switch shows the core's answer, or the state before when the change fails.
  async setAutostart(enabled: boolean) {
    if (!this.info) return;
    const info = this.info;
    const before = info.autostart;
    this.error = '';
    info.autostart = enabled;
    if (!(await this.#ask(async () => (info.autostart = await api.setAutostart(enabled))))) info.autostart = before;
  }

  async copyReport() {
    this.error = '';
    await this.#ask(async () => {
      const report = await api.supportReport();
      await navigator.clipboard.writeText(report);
      this.copied = true;
      clearTimeout(this.#copiedTimer);
      this.#copiedTimer = setTimeout(() => (this.copied = false), REPORT_COPIED_MS);
    });
  }

  async useServer() {
    const url = this.serverTyped.trim();
    this.error = '';
    this.serverSaved = '';
    await this.#ask(async () => {
      await api.setServerUrl(url);
      this.serverInUse = url;
      this.serverSaved = SERVER_SAVED;
    });
  }

  stop() {
    clearTimeout(this.#copiedTimer);
  }
}
