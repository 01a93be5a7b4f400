// The large icon of a file without a thumbnail: by artifact type, else by kind.
import type { Asset } from '../../lib/types/assets';

const BY_TYPE: Record<string, string> = {
  template: 'template', lut: 'lut', macro: 'macro', code: 'code', font: 'font', project: 'project',
};
const BY_KIND: Record<string, string> = { video: 'clip', audio: 'audio', image: 'library' };

export function typeIcon(asset: Asset): string {
  return BY_TYPE[asset.artifact?.typeId ?? ''] ?? BY_KIND[asset.kind] ?? 'file';
}
