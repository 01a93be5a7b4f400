// The command palette's candidates and how a query picks among them.

import { allProjects, appStore, setView, showSelection } from './store.svelte';
import { shortcutTargets } from './shortcuts.svelte';

export interface Candidate {
  label: string;
  hint?: string;
  icon: string;
  run: () => void;
}

export const PALETTE_LIMIT = 12;

export function paletteCandidates(): Candidate[] {
  const out: Candidate[] = [];
  const t = shortcutTargets;
  if (t.addFolder) out.push({ label: 'Add a folder here…', icon: 'add', run: t.addFolder });
  if (t.invite) out.push({ label: 'Invite an editor here…', icon: 'account', run: t.invite });
  if (t.newProject) out.push({ label: 'New project…', hint: 'Ctrl+N', icon: 'add', run: t.newProject });
  if (t.rename) out.push({ label: 'Rename this…', hint: 'F2', icon: 'pencil', run: t.rename });
  for (const workspace of appStore.list) {
    for (const project of allProjects(appStore.trees[String(workspace.id)])) {
      if (project.completed && !appStore.showCompleted) continue;
      out.push({
        label: project.name,
        hint: workspace.name,
        icon: 'project',
        run: () => showSelection({ kind: 'project', workspace: workspace.id, id: project.id }),
      });
    }
    out.push({
      label: workspace.name,
      hint: 'Workspace',
      icon: 'workspace',
      run: () => showSelection({ kind: 'workspace', workspace: workspace.id }),
    });
  }
  out.push({ label: 'Home', icon: 'home', run: () => setView('home') });
  out.push({ label: 'Transfers', icon: 'transfers', run: () => setView('transfers') });
  out.push({ label: 'Settings', hint: 'Ctrl+,', icon: 'settings', run: () => setView('settings') });
  out.push({ label: 'Account', icon: 'account', run: () => setView('account') });
  return out;
}

export function matchCandidates(candidates: readonly Candidate[], query: string): Candidate[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  return candidates
    .filter((c) => {
      const text = `${c.label} ${c.hint ?? ''}`.toLowerCase();
      return words.every((word) => text.includes(word));
    })
    .slice(0, PALETTE_LIMIT);
}
