// The page-wide copy of the core's encryption status, shared by the views that read it.

import { api } from './api';
import type { E2eStatus } from './types/keys';

export const e2eState = $state({
  status: null as E2eStatus | null,
  // the recovery key is to be shown now
  showNow: false,
});

// A failure keeps the last answer.
export async function loadE2eStatus(): Promise<void> {
  try {
    e2eState.status = await api.e2eStatus();
  } catch {
    // the status stays as it was
  }
}
