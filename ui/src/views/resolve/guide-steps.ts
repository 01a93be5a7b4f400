// The steps of the Resolve set-up guide: which picture each shows, where its rings go, what it says.

export type GuideKind = 'setup' | 'open';

export type Screenshot = 'setup-libraries' | 'setup-dialog' | 'open-libraries' | 'open-refresh' | 'open-folder';

// A ring's corners in the picture's own pixels.
export interface Ring {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export interface GuideStep {
  kind: GuideKind;
  screenshot: Screenshot;
  rings: readonly Ring[];
  title: string;
  // "{folder}" and "{project}" are filled in with the names the guide is opened for.
  text: string;
  // The step that has the user browse to the library folder shows that folder to copy.
  showsFolder?: boolean;
}

export const SCREENSHOT_WIDTH = 1240;

export const screenshotHeight: Record<Screenshot, number> = {
  'setup-libraries': 638,
  'setup-dialog': 638,
  'open-libraries': 638,
  'open-refresh': 641,
  'open-folder': 638,
};

const ring = (x0: number, y0: number, x1: number, y1: number): Ring => ({ x0, y0, x1, y1 });

export const guideSteps: readonly GuideStep[] = [
  {
    kind: 'setup', screenshot: 'setup-libraries', rings: [ring(52, 4, 132, 42)],
    title: "Open Resolve's Project Manager",
    text: 'Start DaVinci Resolve: its Project Manager opens first. Keep Local chosen at the top left.',
  },
  {
    kind: 'setup', screenshot: 'setup-libraries', rings: [ring(89, 595, 255, 620)],
    title: 'Add a project library',
    text: 'At the bottom of Project Libraries, click Add Project Library.',
  },
  {
    kind: 'setup', screenshot: 'setup-dialog', rings: [ring(523, 162, 603, 208), ring(564, 229, 724, 250)],
    title: 'Name it Montaro',
    text: 'Keep Create chosen and type Montaro as the name.',
  },
  {
    kind: 'setup', screenshot: 'setup-dialog', rings: [ring(564, 259, 724, 284)],
    title: "Choose Montaro's folder",
    text: 'Click Browse and choose the folder below. Montaro has already made it.',
    showsFolder: true,
  },
  {
    kind: 'setup', screenshot: 'setup-dialog', rings: [ring(616, 338, 726, 362)],
    title: 'Create it',
    text: 'Click Create. Montaro notices by itself: this page changes within a few seconds.',
  },
  {
    kind: 'open', screenshot: 'open-libraries', rings: [ring(17, 116, 327, 160)],
    title: 'Pick the Montaro library',
    text: "In Resolve's Project Manager, click Montaro under Project Libraries.",
  },
  {
    kind: 'open', screenshot: 'open-refresh', rings: [ring(785, 615, 996, 638)],
    title: 'Refresh',
    text: 'Right-click an empty spot among the projects and choose Refresh, so Resolve sees the project Montaro just put there.',
  },
  {
    kind: 'open', screenshot: 'open-libraries', rings: [ring(700, 116, 880, 282)],
    title: "Open your workspace's folder",
    text: 'Double-click the “{folder}” folder.',
  },
  {
    kind: 'open', screenshot: 'open-folder', rings: [ring(392, 114, 627, 282)],
    title: 'Open the project',
    text: 'Double-click “{project}”. It opens in Resolve.',
  },
];

export function stepsOf(kind: GuideKind): GuideStep[] {
  return guideSteps.filter((step) => step.kind === kind);
}

export function guideHeading(kind: GuideKind, index: number): string {
  const total = stepsOf(kind).length;
  const step = index + 1;
  return kind === 'setup' ? `Set up Montaro's Resolve library · step ${step} of ${total}` : `Open it in Resolve · step ${step} of ${total}`;
}

export function stepText(step: GuideStep, names: { folder?: string; project?: string }): string {
  // Replacer functions, so a "$&" in a name stays as typed.
  return step.text.replace('{folder}', () => names.folder ?? '').replace('{project}', () => names.project ?? '');
}

export function altText(step: GuideStep): string {
  return `DaVinci Resolve's Project Manager: ${step.title}`;
}

// The ring's place as percentages of the picture, so it scales with the picture.
export interface RingBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function ringBox(r: Ring, screenshot: Screenshot): RingBox {
  const height = screenshotHeight[screenshot];
  return {
    left: (r.x0 / SCREENSHOT_WIDTH) * 100,
    top: (r.y0 / height) * 100,
    width: ((r.x1 - r.x0) / SCREENSHOT_WIDTH) * 100,
    height: ((r.y1 - r.y0) / height) * 100,
  };
}

export function ringStyle(box: RingBox): string {
  return `left: ${box.left}%; top: ${box.top}%; width: ${box.width}%; height: ${box.height}%`;
}
