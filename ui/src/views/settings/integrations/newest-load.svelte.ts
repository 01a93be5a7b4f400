// A panel's loads, which may answer out of order: only the newest one's answer is taken, and its
// failure is shown only until a later load succeeds (an action's failure is the panel's own).

import { errorText } from '../../../lib/errors';

export class NewestLoad {
  error = $state('');
  #newest = 0;

  // `current()` says whether this load is still the newest; an older one drops what it read.
  async run(load: (current: () => boolean) => Promise<void>): Promise<void> {
    const mine = ++this.#newest;
    const current = () => mine === this.#newest;
    try {
      await load(current);
      if (current()) this.error = '';
    } catch (e) {
      if (current()) this.error = errorText(e);
    }
  }
}
