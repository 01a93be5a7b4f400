// Records shaped as the core writes them, with plain values for what a test does not look at.
import type { Workspace, WorkspaceRole } from '../src/lib/types/app';
import type { Pull, PullStatus } from '../src/lib/types/pulls';
import type { Share } from '../src/lib/types/shares';
import type { TreeProject, TreeSeries } from '../src/lib/types/structure';

export const workspaceRow = (id: number, name: string, role: WorkspaceRole = 'owner'): Workspace => ({
  id,
  name,
  role,
  owner_email: role === 'owner' ? '' : 'owner@example.com',
});

export const treeProject = (id: string, name: string, more: Partial<TreeProject> = {}): TreeProject => ({
  id,
  name,
  series: null,
  completed: false,
  createdAt: 0,
  ...more,
});

export const treeSeries = (id: string, name: string, projects: TreeProject[]): TreeSeries => ({
  id,
  name,
  completed: false,
  createdAt: 0,
  projects: projects.map((p) => ({ ...p, series: id })),
});

export const pullRow = (status: PullStatus, more: Partial<Pull> = {}): Pull => ({
  id: 1,
  ticket: '',
  dest: '/d',
  paths: null,
  status,
  createdAt: 0,
  updatedAt: 0,
  files: null,
  bytes: null,
  alreadyLocal: null,
  payloadBytes: null,
  secs: null,
  route: null,
  verifiedOk: null,
  error: null,
  attempts: 0,
  nextTryAt: 0,
  note: null,
  label: null,
  workspaceId: 1,
  docId: null,
  ...more,
});

// One of this PC's shares, published and idle.
export const shareRow = (more: Partial<Share> = {}): Share => ({
  id: 1, folder: '/home/cleo/Footage/Kitchen', workspaceId: 7, project: 'p1', auto: false, status: 'sharing', files: 3,
  bytes: 1000, pending: [], ticket: null, publishedAgoSecs: 90, lastHashedFiles: 3, lastReusedFiles: 0, lastMillis: 5,
  announced: true, error: null, announceError: null, missing: false, ...more,
});
