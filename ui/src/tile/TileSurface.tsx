import type { ReactNode } from 'react';
import { useImageBaseDir } from '../markdown/useImageBaseDir';
import { TileCard } from './TileCard';
import { useTileColor } from './useTileColor';

/** The settings a tile reads; missing ones take their defaults. */
export interface TileSettings {
  tileColor?: string | null;
  tileColorMode?: string | null;
  surfaceFontSize?: number | null;
  tileRenderMarkdown?: boolean | null;
  tileDoubleClickToEdit?: boolean | null;
}

export interface TileSurfaceProps {
  title: string;
  content: string;
  noteId: string;
  settings: TileSettings;
  onSwitchToPad: () => void;
  onClose: () => void;
  children?: ReactNode;
}

/** What the note page shows in tile mode: the card in its colours and with its settings. */
export function TileSurface({ title, content, noteId, settings, onSwitchToPad, onClose, children }: TileSurfaceProps) {
  const color = useTileColor(settings.tileColorMode, settings.tileColor);
  const imageBaseDir = useImageBaseDir();
  return (
    <TileCard
      title={title}
      content={content}
      color={color}
      fontSize={typeof settings.surfaceFontSize === 'number' ? settings.surfaceFontSize : 14}
      renderMarkdown={settings.tileRenderMarkdown ?? false}
      doubleClickToEdit={settings.tileDoubleClickToEdit ?? false}
      imageBaseDir={imageBaseDir}
      noteId={noteId}
      onSwitchToPad={onSwitchToPad}
      onClose={onClose}
    >
      {children}
    </TileCard>
  );
}

export default TileSurface;
