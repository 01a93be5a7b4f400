// Our own drawings of a video editor's project manager window, one page per picture of the set-up
// guide. Every control a guide step points at is placed at the pixels its ring names, so the
// boxes here are absolute and the numbers repeat those of the steps on purpose.

const WIDTH = 1240;

const css = `
  * { box-sizing: border-box; margin: 0; padding: 0; }
  html, body { width: ${WIDTH}px; overflow: hidden; background: #1b1c20; }
  body { position: relative; font: 12.5px/1.3 "DejaVu Sans", sans-serif; color: #d3d5da; }
  .box { position: absolute; }
  .flex { display: flex; align-items: center; }
  .centre { display: flex; align-items: center; justify-content: center; }
  .dim { color: #8e929b; }
  .top { background: #26272c; border-bottom: 1px solid #121316; }
  .seg { border-radius: 5px; color: #aeb2ba; gap: 8px; }
  .seg.on { background: #3a3d45; color: #f0f1f3; box-shadow: inset 0 0 0 1px #4a4e57; }
  .drive { width: 14px; height: 10px; border: 1.5px solid currentColor; border-radius: 2px; position: relative; }
  .drive::after { content: ""; position: absolute; right: 2px; top: 2.5px; width: 2px; height: 2px; background: currentColor; border-radius: 1px; }
  .globe { width: 13px; height: 13px; border: 1.5px solid currentColor; border-radius: 50%; }
  .gridicon { display: grid; grid-template-columns: 6px 6px; gap: 3px; }
  .gridicon i { width: 6px; height: 6px; background: #9aa0aa; border-radius: 1px; }
  .title { font-size: 13.5px; font-weight: bold; color: #e6e7ea; }
  .search { background: #1b1c20; border-radius: 5px; box-shadow: inset 0 0 0 1px #3a3d45; color: #7d818a; padding-left: 28px; }
  .search::before { content: ""; position: absolute; left: 10px; top: 7px; width: 8px; height: 8px; border: 1.5px solid #7d818a; border-radius: 50%; }
  .side { background: #222328; border-right: 1px solid #131417; }
  .head { font-size: 11.5px; font-weight: bold; letter-spacing: 0.06em; text-transform: uppercase; color: #9ea2ab; }
  .lib { border-radius: 6px; gap: 12px; padding-left: 12px; }
  .lib.on { background: #33363e; box-shadow: inset 0 0 0 1px #444852; }
  .lib b { display: block; font-weight: normal; color: #e4e5e8; font-size: 13px; }
  .lib small { display: block; font-size: 11px; color: #8a8e97; margin-top: 2px; }
  .stack { width: 22px; height: 24px; position: relative; flex: none; }
  .stack i { position: absolute; left: 0; width: 22px; height: 7px; border-radius: 11px / 3.5px; background: #6f8fb5; box-shadow: inset 0 0 0 1px #8fb0d6; }
  .stack i:nth-child(1) { top: 0; } .stack i:nth-child(2) { top: 8px; } .stack i:nth-child(3) { top: 16px; }
  .lib.on .stack i { background: #7ea3cf; }
  .rule { height: 1px; background: #34363c; }
  .btn { border-radius: 4px; background: #31333a; box-shadow: inset 0 0 0 1px #474a53; color: #e1e3e7; gap: 8px; }
  .btn.primary { background: #3f6fae; box-shadow: inset 0 0 0 1px #5483c2; color: #fff; }
  .plus { font-size: 15px; line-height: 1; font-weight: bold; color: #b9c7da; }
  .main { background: #1b1c20; }
  .crumbs { gap: 8px; font-size: 13px; color: #c5c8ce; }
  .crumbs .sep { color: #6e727b; }
  .tile { border-radius: 7px; }
  .tile .thumb { position: absolute; left: 0; top: 0; right: 0; border-radius: 5px; overflow: hidden; box-shadow: inset 0 0 0 1px #ffffff14; }
  .tile .name { position: absolute; left: 4px; right: 4px; font-size: 12.5px; color: #e2e4e8; white-space: nowrap; overflow: hidden; }
  .tile .when { position: absolute; left: 4px; right: 4px; font-size: 11px; color: #858993; }
  .tile.on { background: #2b2e35; box-shadow: 0 0 0 1px #4f6f99; }
  .folder { position: absolute; left: 40px; right: 40px; }
  .folder .tab { position: absolute; left: 0; top: 0; width: 42%; height: 14px; border-radius: 4px 4px 0 0; background: #5f7896; }
  .folder .body { position: absolute; left: 0; right: 0; top: 10px; bottom: 0; border-radius: 2px 5px 5px 5px; background: linear-gradient(#7891b0, #647d9c); }
  .status { background: #222328; border-top: 1px solid #131417; padding: 0 18px; justify-content: space-between; color: #8e929b; font-size: 11.5px; }
  .slider { width: 120px; height: 3px; background: #3a3d45; border-radius: 2px; position: relative; }
  .slider::after { content: ""; position: absolute; left: 58px; top: -4px; width: 11px; height: 11px; border-radius: 50%; background: #b8bcc4; }
  .scrim { background: #0b0c0ea8; }
  .dialog { background: #2a2c31; border-radius: 8px; box-shadow: 0 16px 40px #000a, inset 0 0 0 1px #43464e; }
  .choice { border-radius: 6px; background: #32353c; box-shadow: inset 0 0 0 1px #454851; flex-direction: column; gap: 6px; color: #c9ccd2; font-size: 12px; }
  .choice.on { background: #34465f; box-shadow: inset 0 0 0 2px #5f8fd0; color: #fff; }
  .label { justify-content: flex-end; color: #b4b8c0; font-size: 12px; }
  .field { background: #1b1c20; border-radius: 4px; box-shadow: inset 0 0 0 1px #4a4e57; padding-left: 8px; color: #eceef1; font-size: 12.5px; }
  .caret { width: 1px; height: 14px; background: #eceef1; margin-left: 1px; }
  .menu { background: #2c2e34; border-radius: 6px; box-shadow: 0 10px 28px #000b, inset 0 0 0 1px #474a53; }
  .item { padding-left: 14px; border-radius: 4px; color: #dcdee2; font-size: 12.5px; justify-content: space-between; padding-right: 12px; }
  .item.off { color: #70747c; }
  .item.hot { background: #3f6fae; color: #fff; }
  .item kbd { font: inherit; font-size: 11px; color: #8e929b; }
  .pointer { width: 16px; height: 22px; }
`;

const px = (n) => `${n}px`;

// An element placed by its corners, as the guide's rings are.
function at(x0, y0, x1, y1, cls, inner = '', extra = '') {
  const style = `left:${px(x0)};top:${px(y0)};width:${px(x1 - x0)};height:${px(y1 - y0)};${extra}`;
  return `<div class="box ${cls}" style="${style}">${inner}</div>`;
}

function page(height, body) {
  return `<!doctype html><html><head><meta charset="utf-8"><style>${css} html, body { height: ${height}px; }</style></head><body>${body}</body></html>`;
}

// The top bar: where projects live on the left, the window's title, a search field.
function topBar() {
  return [
    at(0, 0, WIDTH, 46, 'top'),
    at(14, 11, 38, 35, 'centre', '<div class="gridicon"><i></i><i></i><i></i><i></i></div>'),
    at(52, 4, 132, 42, 'seg on centre', '<span class="drive"></span>Local'),
    at(136, 4, 232, 42, 'seg centre', '<span class="globe"></span>Network'),
    at(520, 4, 720, 42, 'centre title', 'Project Manager'),
    at(1000, 11, 1180, 35, 'search flex', 'Search projects'),
    at(1194, 11, 1226, 35, 'centre dim', '&#8943;'),
  ].join('');
}

const libraryRows = (names, selected) =>
  names
    .map(([name, note], i) => {
      const y0 = 116 + i * 48;
      const inner = `<span class="stack"><i></i><i></i><i></i></span><span><b>${name}</b><small>${note}</small></span>`;
      return at(17, y0, 327, y0 + 44, `lib flex${name === selected ? ' on' : ''}`, inner);
    })
    .join('');

function sidebar(libraries, selected, height = 638) {
  return [
    at(0, 46, 345, height, 'side'),
    at(17, 66, 327, 96, 'head flex', 'Project Libraries'),
    at(17, 104, 327, 105, 'rule'),
    libraryRows(libraries, selected),
    at(17, 580, 327, 581, 'rule'),
    at(89, 595, 255, 620, 'btn centre', '<span class="plus">+</span>Add Project Library'),
  ].join('');
}

function mainArea(crumbs, count, height = 638) {
  const trail = crumbs.map((c) => `<span>${c}</span>`).join('<span class="sep">›</span>');
  return [
    at(346, 46, WIDTH, height, 'main'),
    at(372, 58, 900, 90, 'crumbs flex', trail),
    at(1060, 62, 1220, 86, 'field flex dim', 'Sort by: Name'),
    at(372, 100, 1214, 101, 'rule'),
    at(346, height - 34, WIDTH, height, 'status flex', `<span>${count}</span><span class="slider"></span>`),
  ].join('');
}

// Made-up colour washes standing in for each project's first frame.
const washes = [
  'linear-gradient(160deg, #3c5a78, #1f2d3c 60%, #12181f)',
  'linear-gradient(200deg, #7a5a3a, #3b2c22 55%, #1a1512)',
  'linear-gradient(135deg, #2f5d4f, #1d3a33 50%, #101d1a)',
  'linear-gradient(180deg, #5b4a78, #2d2540 60%, #15121f)',
  'linear-gradient(150deg, #6b6f3a, #36381f 55%, #191a10)',
  'linear-gradient(210deg, #703e4c, #3a212a 55%, #1a1014)',
];

function projectTile(x0, y0, width, height, name, when, wash, on = false) {
  const thumb = Math.min(Math.round(width * 0.5625), height - 40);
  const inner =
    `<div class="thumb" style="height:${px(thumb)};background:${wash}"></div>` +
    `<div class="name" style="top:${px(thumb + 8)}">${name}</div>` +
    `<div class="when" style="top:${px(thumb + 25)}">${when}</div>`;
  return at(x0, y0, x0 + width, y0 + height, `tile${on ? ' on' : ''}`, inner);
}

function folderTile(x0, y0, name, note, on = false) {
  const inner =
    '<div class="folder" style="top:18px;height:96px"><div class="tab"></div><div class="body"></div></div>' +
    `<div class="name" style="top:126px;text-align:center">${name}</div>` +
    `<div class="when" style="top:144px;text-align:center">${note}</div>`;
  return at(x0, y0, x0 + 180, y0 + 166, `tile${on ? ' on' : ''}`, inner);
}

const withMontaro = [
  ['Montaro', 'Local · made by Montaro'],
  ['My Projects', 'Local · 6 projects'],
  ['Studio Archive', 'Local · 14 projects'],
];

// The library root holds one folder per workspace.
function workspaceFolders() {
  return [
    folderTile(495, 116, 'Harbor Films', '2 projects'),
    folderTile(700, 116, 'Northwind Studio', '3 projects'),
    folderTile(905, 116, 'Summit Media', '1 project'),
  ].join('');
}

function setupLibraries() {
  const tiles = [
    ['Brand Film 2026', 'Today 09:42'],
    ['City Lights', 'Yesterday 17:05'],
    ['Harvest Festival', '12 Mar 2026'],
    ['Interview Cuts', '3 Mar 2026'],
    ['Night Market', '21 Feb 2026'],
    ['Spring Promo', '9 Feb 2026'],
  ]
    .map(([name, when], i) => projectTile(495 + (i % 3) * 205, 116 + Math.floor(i / 3) * 186, 180, 166, name, when, washes[i]))
    .join('');
  return [
    topBar(),
    sidebar([withMontaro[1], withMontaro[2]], 'My Projects'),
    mainArea(['My Projects'], '6 projects'),
    tiles,
  ].join('');
}

function setupDialog() {
  const dialog = [
    at(455, 108, 745, 382, 'dialog'),
    at(477, 122, 725, 148, 'title flex', 'Add Project Library'),
    at(523, 162, 603, 208, 'choice on centre', '<span class="plus">+</span>Create'),
    at(613, 162, 693, 208, 'choice centre', '<span class="globe"></span>Connect'),
    at(470, 229, 554, 250, 'label flex', 'Name'),
    at(564, 229, 724, 250, 'field flex', 'Montaro<span class="caret"></span>'),
    at(470, 259, 554, 284, 'label flex', 'Location'),
    at(564, 259, 724, 284, 'btn centre', 'Browse…'),
    at(564, 292, 724, 310, 'flex dim', '<small>No folder chosen</small>'),
    at(477, 324, 725, 325, 'rule'),
    at(500, 338, 606, 362, 'btn centre', 'Cancel'),
    at(616, 338, 726, 362, 'btn primary centre', 'Create'),
  ].join('');
  return setupLibraries() + at(0, 0, WIDTH, 638, 'scrim') + dialog;
}

function openLibraries() {
  return [
    topBar(),
    sidebar(withMontaro, 'Montaro'),
    mainArea(['Montaro'], '3 folders'),
    workspaceFolders(),
  ].join('');
}

// A right click on an empty spot: the menu opens there and runs to the picture's bottom edge.
function openRefresh() {
  const items = [
    ['New Project', 'Ctrl+N'],
    ['New Folder', ''],
    null,
    ['Import Project…', 'Ctrl+I'],
    ['Paste', 'Ctrl+V', 'off'],
    null,
    ['Sort By', '›'],
    ['Show Thumbnails', ''],
    null,
    ['Refresh', 'F5', 'hot'],
  ];
  const ITEM = 23;
  const GAP = 9;
  let y = 638;
  const placed = [];
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (item === null) {
      y -= GAP;
      placed.push(at(795, y + 4, 986, y + 5, 'rule'));
    } else {
      const [label, key, state = ''] = item;
      placed.push(at(785, y - ITEM, 996, y, `item flex ${state}`, `<span>${label}</span><kbd>${key}</kbd>`));
      y -= ITEM;
    }
  }
  const menu = at(780, y - 5, 1001, 641, 'menu', '', 'border-radius:6px 6px 0 0');
  const pointer =
    `<svg class="box pointer" style="left:772px;top:${y - 14}px" viewBox="0 0 16 22">` +
    '<path d="M1 1 L1 17 L5 13 L8 20 L11 19 L8 12 L14 12 Z" fill="#f4f5f7" stroke="#111" stroke-width="1.2"/></svg>';
  return [
    topBar(),
    sidebar(withMontaro, 'Montaro', 641),
    mainArea(['Montaro'], '3 folders', 641),
    workspaceFolders(),
    menu,
    placed.join(''),
    pointer,
  ].join('');
}

function openFolder() {
  const tiles = [
    ['Autumn Launch', 'Today 10:15'],
    ['Brand Story', 'Yesterday 16:40'],
    ['Studio Tour', '28 Mar 2026'],
  ]
    .map(([name, when], i) => projectTile(392 + i * 283, 114, 235, 168, name, when, washes[i + 1]))
    .join('');
  return [
    topBar(),
    sidebar(withMontaro, 'Montaro'),
    mainArea(['Montaro', 'Northwind Studio'], '3 projects'),
    tiles,
  ].join('');
}

export const drawings = [
  { name: 'setup-libraries', height: 638, html: page(638, setupLibraries()) },
  { name: 'setup-dialog', height: 638, html: page(638, setupDialog()) },
  { name: 'open-libraries', height: 638, html: page(638, openLibraries()) },
  { name: 'open-refresh', height: 641, html: page(641, openRefresh()) },
  { name: 'open-folder', height: 638, html: page(638, openFolder()) },
];
