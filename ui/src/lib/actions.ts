// Confirm-and-do flows shared by several views.

import { api } from './api';

// Folder picker, then the downloads folder set to the choice; the new path, or null when cancelled.
export async function chooseDownloadsFolder(): Promise<string | null> {
  const picked = await api.pickFolder();
  if (!picked) return null;
  await api.setDownloadsFolder(picked);
  const folder = await api.downloadsFolder();
  return folder?.path ?? null;
}
