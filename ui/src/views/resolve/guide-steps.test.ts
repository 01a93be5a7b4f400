import { describe, expect, it } from 'vitest';
import { altText, guideHeading, guideSteps, ringBox, screenshotHeight, stepText, stepsOf } from './guide-steps';

describe('guide steps', () => {
  it('has five setup steps and four open steps, in order', () => {
    expect(stepsOf('setup').map((s) => s.title)).toEqual([
      "Open Resolve's Project Manager", 'Add a project library', 'Name it Montaro', "Choose Montaro's folder", 'Create it',
    ]);
    expect(stepsOf('open').map((s) => s.title)).toEqual([
      'Pick the Montaro library', 'Refresh', "Open your workspace's folder", 'Open the project',
    ]);
    expect(guideSteps.filter((s) => s.showsFolder).map((s) => s.title)).toEqual(["Choose Montaro's folder"]);
  });

  it.each([
    ['setup', 0, "Set up Montaro's Resolve library · step 1 of 5"],
    ['setup', 4, "Set up Montaro's Resolve library · step 5 of 5"],
    ['open', 1, 'Open it in Resolve · step 2 of 4'],
  ] as const)('heads the %s guide at step index %i as %s', (kind, index, heading) => {
    expect(guideHeading(kind, index)).toBe(heading);
  });

  // One step of each picture height: the 638 high pictures and the 641 high open-refresh.
  it.each([
    ['Open Resolve\'s Project Manager', 0, { left: 4.1935, top: 0.627, width: 6.4516, height: 5.9561 }],
    ['Refresh', 0, { left: 63.3065, top: 95.9438, width: 17.0161, height: 3.5881 }],
    ['Name it Montaro', 1, { left: 45.4839, top: 35.8934, width: 12.9032, height: 3.2915 }],
  ])('places "%s" ring %i as percentages of its picture', (title, ring, expected) => {
    const step = guideSteps.find((s) => s.title === title)!;
    const box = ringBox(step.rings[ring], step.screenshot);
    for (const key of ['left', 'top', 'width', 'height'] as const) expect(box[key]).toBeCloseTo(expected[key], 3);
  });

  it('keeps every ring inside its picture', () => {
    for (const step of guideSteps) {
      for (const r of step.rings) {
        expect(r.x0 < r.x1 && r.y0 < r.y1).toBe(true);
        expect(r.x1).toBeLessThanOrEqual(1240);
        expect(r.y1).toBeLessThanOrEqual(screenshotHeight[step.screenshot]);
      }
    }
  });

  it('fills in the folder and project names as typed', () => {
    const [, , folderStep, projectStep] = stepsOf('open');
    expect(stepText(folderStep, { folder: 'Northwind $& Co' })).toBe('Double-click the “Northwind $& Co” folder.');
    expect(stepText(projectStep, { project: 'Autumn Launch' })).toBe('Double-click “Autumn Launch”. It opens in Resolve.');
    expect(altText(projectStep)).toBe("DaVinci Resolve's Project Manager: Open the project");
  });
});
