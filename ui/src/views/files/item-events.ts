// What the list does with the pointer on one of its items; tiles and rows only pass events on.
import type { Asset } from '../../lib/types/assets';

export interface ItemEvents {
  click: (asset: Asset, event: MouseEvent) => void;
  open: (asset: Asset) => void;
  menu: (asset: Asset, event: MouseEvent) => void;
  press: (asset: Asset, event: MouseEvent) => void;
}
